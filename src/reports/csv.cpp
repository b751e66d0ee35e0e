/*
 * Turns report rows into CSV text and builds export file names. render picks the header and
 * columns from the rows' kind and turns each row's optional and numeric fields into strings. Those
 * strings pass through row and then cell, which neutralise formula starters and quote where
 * needed. Lines accumulate in one string that begins with the byte-order mark. filename joins
 * three slugged parts.
 */
#include "reports/csv.hpp"

#include <cstdio>
#include <vector>

namespace glimmerdash::reports::csv {

std::string cell(std::string_view text) {
  std::string out;
  if (!text.empty()) {
    char c = text.front();
    // The apostrophe is added before the quoting test. For example, =1,2 becomes '=1,2 and then,
    // since it holds a comma, "'=1,2". An empty text stays empty and unquoted.
    if (c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r') out.push_back('\'');
  }
  out.append(text);
  if (out.find_first_of(",\"\r\n") == std::string::npos) return out;
  std::string quoted = "\"";
  for (char c : out) {
    // Each inner quote is doubled, so a"b is written as "a""b".
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

std::string row(std::span<const std::string> cells) {
  std::string out;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // An empty span gives an empty line, and a single cell gets no comma.
    if (i) out.push_back(',');
    out += cell(cells[i]);
  }
  return out;
}

std::string percent_cell(double value) {
  char buf[64];
  // printf rounds the exact binary value, exact ties to even.
  std::snprintf(buf, sizeof buf, "%.1f%%", value);
  return buf;
}

std::string time_spent(std::uint64_t s) {
  // Once there are hours, the seconds are dropped. For example, 7320 gives 2h 2m, 3600 gives 1h
  // 0m, 60 gives 1m 0s, and 59 gives 59s.
  auto h = s / 3600, m = (s % 3600) / 60, r = s % 60;
  if (s >= 3600) return std::to_string(h) + "h " + std::to_string(m) + "m";
  if (s % 3600 >= 60) return std::to_string(m) + "m " + std::to_string(r) + "s";
  return std::to_string(r) + "s";
}

namespace {

// An absent value becomes an empty cell. That is not the same as a quoted empty string.
std::string opt(const std::optional<std::string>& v) { return v ? *v : std::string(); }
template <class N>
std::string opt_num(const std::optional<N>& v) { return v ? std::to_string(*v) : std::string(); }

struct Lines {
  // Every file starts with the mark and the header, even when there are no rows.
  std::string out = "\xEF\xBB\xBF";
  void add(const std::vector<std::string>& cells) {
    out += row(cells);
    out.push_back('\n');
  }
};

}  // namespace

std::string render(const ReportRows& rows) {
  Lines lines;
  switch (rows.kind()) {
    case ReportKind::Ranked:
      lines.add({"Title", "Value", "Percent", "URL"});
      // The index given to std::get is the one kind() was read from, so the access always matches
      // the held alternative.
      for (const auto& r : std::get<0>(rows.rows))
        lines.add({r.title, std::to_string(r.value), r.percentage ? percent_cell(*r.percentage) : std::string(),
                   opt(r.url)});
      break;
    case ReportKind::Visitors:
      lines.add({"Time", "Time spent", "Time spent (seconds)", "Actions", "Total visits", "Landing page",
                 "Web browser", "Operating system", "Screen resolution", "Language", "Geolocation", "Organization",
                 "Hostname", "Referrer", "IP address"});
      for (const auto& r : std::get<1>(rows.rows))
        lines.add({opt(r.time_pretty), r.time_total ? time_spent(*r.time_total) : std::string(),
                   opt_num(r.time_total), opt_num(r.actions), opt_num(r.total_visits), opt(r.landing_page),
                   opt(r.web_browser), opt(r.operating_system), opt(r.screen_resolution), opt(r.language),
                   opt(r.geolocation), opt(r.organization), opt(r.hostname), opt(r.referrer_url),
                   opt(r.ip_address)});
      break;
    case ReportKind::Actions:
      lines.add({"Time", "Type", "Title", "URL", "Referrer"});
      for (const auto& r : std::get<2>(rows.rows))
        lines.add({opt(r.time_pretty), opt(r.action_type), opt(r.action_title), opt(r.action_url),
                   opt(r.referrer_url)});
      break;
  }
  return std::move(lines.out);
}

std::string slug(std::string_view text) {
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
    } else {
      // Every byte of a non-ASCII character lands here; the run collapses to one "-".
      if (!out.empty() && out.back() == '-') continue;
      out.push_back('-');
    }
  }
  // Dashes at both ends are trimmed here. A text with no letters or digits, such as "!!", comes
  // out empty.
  std::size_t b = out.find_first_not_of('-');
  if (b == std::string::npos) return {};
  std::size_t e = out.find_last_not_of('-');
  return out.substr(b, e - b + 1);
}

std::string filename(std::string_view site_name, std::string_view report_id, std::string_view range_text) {
  std::string site = slug(site_name);
  if (site.empty()) site = "site";
  // Only the site slug has a fallback. For example, "My Site", "top-pages" and "Last 7 days" give
  // my-site-top-pages-last-7-days.csv, while an empty range slug leaves "-.csv" at the end.
  return site + "-" + slug(report_id) + "-" + slug(range_text) + ".csv";
}

}  // namespace glimmerdash::reports::csv
