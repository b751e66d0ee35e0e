// The CSV writer of report exports: rows whose texts hold any bytes, written
// and read back. Each cell must come back as written (with the apostrophe of
// a neutralised formula), and every line must hold the header's number of cells.
#include <cstring>
#include <vector>

#include "reports/csv.hpp"
#include "reports/rows/rows.hpp"
#include "support.hpp"

using namespace glimmerdash;
using namespace glimmerdash::reports;

namespace {

// The input as a stream of fields separated by NUL bytes.
class Fields {
 public:
  explicit Fields(std::string_view text) : text_(text) {}
  bool done() const { return at_ > text_.size(); }
  std::string text() {
    if (done()) return {};
    auto end = text_.find('\0', at_);
    if (end == std::string_view::npos) end = text_.size();
    std::string out(text_.substr(at_, end - at_));
    at_ = end + 1;
    return out;
  }
  std::optional<std::string> maybe() {
    auto t = text();
    if (t == "-") return std::nullopt;
    return t;
  }
  std::uint64_t number() {
    auto t = text();
    std::uint64_t v = 0;
    std::memcpy(&v, t.data(), std::min<std::size_t>(t.size(), sizeof v));
    return v;
  }
  std::optional<double> real() {
    auto t = text();
    if (t.empty()) return std::nullopt;
    double v = 0;
    std::memcpy(&v, t.data(), std::min<std::size_t>(t.size(), sizeof v));
    return v;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// RFC 4180 as the writer writes it: records of cells, LF line ends.
std::vector<std::vector<std::string>> read_back(std::string_view csv) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string cell;
  bool quoted = false, was_quoted = false;
  for (std::size_t i = 0; i < csv.size(); ++i) {
    char c = csv[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < csv.size() && csv[i + 1] == '"') cell += '"', ++i;
        else quoted = false;
      } else {
        cell += c;
      }
    } else if (c == '"' && cell.empty() && !was_quoted) {
      quoted = was_quoted = true;
    } else if (c == ',') {
      record.push_back(std::move(cell));
      cell.clear();
      was_quoted = false;
    } else if (c == '\n') {
      record.push_back(std::move(cell));
      cell.clear();
      was_quoted = false;
      records.push_back(std::move(record));
      record.clear();
    } else {
      if (c == '"' || c == '\r') __builtin_trap();  // must have been quoted
      cell += c;
    }
  }
  if (quoted || !cell.empty() || !record.empty()) __builtin_trap();  // the file ends with a line end
  return records;
}

void check_cell(const std::string& in) {
  std::string out = csv::cell(in);
  auto back = read_back(out + "\n");
  if (back.size() != 1 || back[0].size() != 1) __builtin_trap();
  bool formula = !in.empty() && std::strchr("=+-@\t\r", in[0]) != nullptr;
  if (back[0][0] != (formula ? "'" + in : in)) __builtin_trap();
}

// A file of the rows the input spells, read back whole.
void check_file(std::string_view text) {
  Fields f(text.substr(1));
  ReportRows rows = ReportRows::empty(static_cast<ReportKind>(static_cast<unsigned char>(text[0]) % 3));
  std::vector<std::string> texts;
  switch (rows.kind()) {
    case ReportKind::Ranked: {
      std::vector<RankedRow> list;
      while (!f.done()) {
        RankedRow r;
        r.title = f.text();
        if (r.title.empty()) r.title = "x";
        r.value = f.number();
        r.percentage = f.real();
        r.url = f.maybe();
        texts.push_back(r.title);
        list.push_back(std::move(r));
      }
      rows = ReportRows::ranked(std::move(list));
      break;
    }
    case ReportKind::Visitors: {
      std::vector<VisitorRow> list;
      while (!f.done()) {
        VisitorRow r;
        r.time = static_cast<std::int64_t>(f.number());
        r.time_pretty = f.maybe();
        r.time_total = f.number();
        r.actions = f.number();
        r.total_visits = f.number();
        for (auto* s : {&r.landing_page, &r.web_browser, &r.operating_system, &r.screen_resolution, &r.language,
                        &r.geolocation, &r.organization, &r.hostname, &r.referrer_url, &r.referrer_domain,
                        &r.ip_address, &r.session_id, &r.stats_url})
          *s = f.maybe();
        list.push_back(std::move(r));
      }
      rows = ReportRows::visitors(std::move(list));
      break;
    }
    case ReportKind::Actions: {
      std::vector<ActionRow> list;
      while (!f.done()) {
        ActionRow r;
        r.time = static_cast<std::int64_t>(f.number());
        for (auto* s : {&r.time_pretty, &r.action_type, &r.action_title, &r.action_url, &r.referrer_url,
                        &r.ip_address, &r.session_id, &r.stats_url})
          *s = f.maybe();
        list.push_back(std::move(r));
      }
      rows = ReportRows::actions(std::move(list));
      break;
    }
  }
  std::string file = csv::render(rows);
  static const std::string kBom = "\xEF\xBB\xBF";
  if (file.compare(0, kBom.size(), kBom) != 0) __builtin_trap();
  auto records = read_back(std::string_view(file).substr(kBom.size()));
  if (records.size() != rows.size() + 1) __builtin_trap();
  for (const auto& r : records)
    if (r.size() != records[0].size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::text_of(data, size);
  if (text.empty()) return 0;
  // One check an input, chosen by its length: mutations change the length
  // all the time, and every check of every input would cost three times as much.
  switch (size % 3) {
    case 0:
      check_file(text);
      break;
    case 1: {
      Fields g(text);
      while (!g.done()) check_cell(g.text());
      break;
    }
    default:
      (void)csv::filename(text, text.substr(text.size() / 2), text.substr(text.size() / 3));
      (void)csv::slug(text);
  }
  return 0;
}
