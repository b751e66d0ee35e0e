/*
 * Reads Data API report answers into rows of string cells and writes the JSON requests the
 * connector sends. The readers are strict: a duplicate listed key, a non-object entry or a wrong
 * type fails the whole answer, while absent lists read as empty. Cell text becomes a number only
 * through parse_number, which first checks the text against a fixed grammar and then converts it
 * in the C locale; read_count and read_decimal turn any failure into 0. timeseries and ranked map
 * rows whose first dimension is usable into dashboard points and top-list items.
 */
#include "providers/ga4/report.hpp"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "models/strict_json.hpp"
#include "providers/ga4/marked.hpp"

namespace glimmerdash::providers::ga4 {

namespace {

namespace strict = models::strict;

// ASCII digits only, independent of the locale.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Folds only ASCII letters; other bytes must match exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Accepts exactly: [+-]? (inf | infinity | nan | digits [. digits?] | . digits) ([eE] [+-]? digits)?
bool well_formed_number(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::string_view rest = s.substr(i);
  // The words are checked before digits, so "+Inf" and "-nan" pass, but only when they make up the
  // whole rest of the text.
  if (iequals(rest, "inf") || iequals(rest, "infinity") || iequals(rest, "nan")) return true;
  // digits counts both sides of the point, so "5." and ".5" pass but "." alone fails.
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    // An exponent marker without digits, as in "1e", is rejected.
    if (exp_digits == 0) return false;
  }
  // Any trailing byte is rejected, so "12abc", "0x10" and text with a leading space never reach
  // strtod.
  return i == s.size();
}

// strtod in the C locale: the desktop may set a locale with a decimal comma.
double c_strtod(const std::string& s) {
  // Created once on first use; the initialisation of a function-local static is thread-safe.
  static locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  // No end pointer is needed, because the grammar check has already ensured the whole text is a
  // number.
  return ::strtod_l(s.c_str(), nullptr, c_locale);
}

// An absent key gives no cells; each present entry becomes one cell, so positions in the list are
// kept.
std::expected<std::vector<Cell>, std::string> read_cells(const Json& row, std::string_view key) {
  std::vector<Cell> cells;
  const Json* list = strict::find(row, key);
  if (list == nullptr) return cells;
  if (!list->is_array()) return std::unexpected(strict::invalid_type(key, "a sequence"));
  for (const Json& c : *list) {
    if (!c.is_object()) return std::unexpected(strict::invalid_type(key, "a sequence of cells"));
    if (auto twice = marked::repeated(c, {"value"})) return std::unexpected(*twice);
    Cell cell;
    const Json* v = strict::find(c, "value");
    // An absent or null value leaves the cell without a value; any other non-string fails the
    // answer.
    if (v != nullptr && !v->is_null()) {
      auto s = strict::as_string(*v, "value");
      if (!s) return std::unexpected(s.error());
      cell.value = std::move(*s);
    }
    cells.push_back(std::move(cell));
  }
  return cells;
}

Json name_object(std::string_view name) {
  Json o = Json::object();
  o["name"] = std::string(name);
  return o;
}

// Null when the row has no dimensions or its first dimension has no value.
const std::string* first_dimension(const Row& row) {
  if (row.dimension_values.empty() || !row.dimension_values.front().value) return nullptr;
  return &*row.dimension_values.front().value;
}

}  // namespace

std::expected<Report, std::string> read_report(const Json& value) {
  if (!value.is_object()) return std::unexpected(std::string("invalid type: expected a report object"));
  if (auto twice = marked::repeated(value, {"rows"})) return std::unexpected(*twice);
  Report report;
  const Json* rows = strict::find(value, "rows");
  // A report without rows is valid and reads as empty.
  if (rows == nullptr) return report;
  if (!rows->is_array()) return std::unexpected(strict::invalid_type("rows", "a sequence"));
  for (const Json& r : *rows) {
    if (!r.is_object()) return std::unexpected(strict::invalid_type("rows", "a sequence of rows"));
    if (auto twice = marked::repeated(r, {"dimensionValues", "metricValues"})) return std::unexpected(*twice);
    Row row;
    auto dims = read_cells(r, "dimensionValues");
    if (!dims) return std::unexpected(dims.error());
    auto mets = read_cells(r, "metricValues");
    if (!mets) return std::unexpected(mets.error());
    row.dimension_values = std::move(*dims);
    row.metric_values = std::move(*mets);
    report.rows.push_back(std::move(row));
  }
  return report;
}

std::expected<BatchResponse, std::string> read_batch_response(const Json& value) {
  if (!value.is_object()) return std::unexpected(std::string("invalid type: expected a batch object"));
  if (auto twice = marked::repeated(value, {"reports"})) return std::unexpected(*twice);
  BatchResponse batch;
  const Json* reports = strict::find(value, "reports");
  // An absent reports list gives an empty batch, which run_reports then rejects through its count
  // check.
  if (reports == nullptr) return batch;
  if (!reports->is_array()) return std::unexpected(strict::invalid_type("reports", "a sequence"));
  for (const Json& r : *reports) {
    auto report = read_report(r);
    if (!report) return std::unexpected(report.error());
    batch.reports.push_back(std::move(*report));
  }
  return batch;
}

std::optional<double> parse_number(std::string_view text) {
  if (!well_formed_number(text)) return std::nullopt;
  return c_strtod(std::string(text));
}

// Example: "1.9e3" gives 1900 and "1.9" gives 1.
std::uint64_t read_count(const Cell* cell) {
  if (cell == nullptr || !cell->value) return 0;
  auto n = parse_number(models::trim_unicode(*cell->value));
  if (!n) return 0;
  double v = *n;
  if (!(v >= 0)) return 0;  // negatives and NaN
  // This constant is exactly 2^64; converting a double at or above it to uint64 would be
  // undefined, so it saturates instead.
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);  // toward zero
}

// inf and nan pass through unchanged; fetch_snapshot replaces them with 0.
double read_decimal(const Cell* cell) {
  if (cell == nullptr || !cell->value) return 0;
  return parse_number(models::trim_unicode(*cell->value)).value_or(0);
}

std::uint32_t saturate_u32(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

const Cell* cell_at(const std::vector<Cell>& cells, std::size_t index) {
  return index < cells.size() ? &cells[index] : nullptr;
}

std::pair<std::string, std::string> date_words(const models::DateRange& range) {
  using K = models::DateRange::Kind;
  switch (range.kind) {
    case K::Today: return {"today", "today"};
    case K::Yesterday: return {"yesterday", "yesterday"};
    // 6daysAgo through today covers seven days, counting today.
    case K::Last7Days: return {"6daysAgo", "today"};
    // 29daysAgo through today covers thirty days, counting today.
    case K::Last30Days: return {"29daysAgo", "today"};
    case K::Custom: return {range.window.start.to_string(), range.window.end.to_string()};
  }
  // Reached only for a kind value outside the listed cases.
  return {"today", "today"};
}

Json report_request(const models::DateRange& range, const std::vector<std::string>& metrics,
                    const std::optional<std::string>& dimension, const std::optional<Json>& order,
                    std::uint32_t limit) {
  auto [start, end] = date_words(range);
  Json dates = Json::object();
  dates["endDate"] = end;
  dates["startDate"] = start;
  Json request = Json::object();
  request["dateRanges"] = Json::array({dates});
  // The dimensions key is left out entirely when no dimension is given.
  if (dimension) request["dimensions"] = Json::array({name_object(*dimension)});
  // Rows whose metrics are all zero are left out of the answer.
  request["keepEmptyRows"] = false;
  request["limit"] = std::to_string(limit);  // the API takes int64 values as text
  Json list = Json::array();
  for (const auto& m : metrics) list.push_back(name_object(m));
  request["metrics"] = std::move(list);
  if (order) request["orderBys"] = Json::array({*order});
  return request;
}

Json by_metric_desc(std::string_view metric) {
  Json inner = Json::object();
  inner["metricName"] = std::string(metric);
  Json o = Json::object();
  o["desc"] = true;
  o["metric"] = std::move(inner);
  return o;
}

Json by_date_asc() {
  Json inner = Json::object();
  inner["dimensionName"] = "date";
  Json o = Json::object();
  o["desc"] = false;
  o["dimension"] = std::move(inner);
  return o;
}

Json batch_request(const std::vector<Json>& requests) {
  Json list = Json::array();
  for (const auto& r : requests) list.push_back(r);
  Json o = Json::object();
  o["requests"] = std::move(list);
  return o;
}

Json realtime_request() {
  Json range = Json::object();
  range["endMinutesAgo"] = 0;
  // A window from five minutes ago up to now.
  range["startMinutesAgo"] = 5;
  Json o = Json::object();
  o["metrics"] = Json::array({name_object("activeUsers")});
  o["minuteRanges"] = Json::array({range});
  return o;
}

std::vector<models::TimeseriesPoint> timeseries(const Report& report) {
  std::vector<models::TimeseriesPoint> points;
  for (const Row& row : report.rows) {
    const std::string* raw = first_dimension(row);
    if (raw == nullptr) continue;
    std::string_view d = models::trim_unicode(*raw);
    // Only eight-digit values are kept; digits ABCDEFGH become "ABCD-EF-GH".
    if (d.size() != 8 || !std::all_of(d.begin(), d.end(), is_digit)) continue;
    models::TimeseriesPoint p;
    p.date = std::string(d.substr(0, 4)) + "-" + std::string(d.substr(4, 2)) + "-" + std::string(d.substr(6, 2));
    p.visitors = read_count(cell_at(row.metric_values, 0));
    p.pageviews = read_count(cell_at(row.metric_values, 1));
    points.push_back(std::move(p));
  }
  // For dashed eight-digit dates, string order equals date order; stable_sort keeps duplicate
  // dates in answer order.
  std::stable_sort(points.begin(), points.end(),
                   [](const auto& a, const auto& b) { return a.date < b.date; });
  return points;
}

std::vector<models::RankedItem> ranked(const Report& report, std::uint64_t total) {
  std::vector<models::RankedItem> items;
  for (const Row& row : report.rows) {
    const std::string* raw = first_dimension(row);
    if (raw == nullptr) continue;
    std::string_view name = models::trim_unicode(*raw);
    // Empty names and "(other)" in any letter case are skipped.
    if (name.empty() || iequals(name, "(other)")) continue;
    models::RankedItem item;
    item.name = std::string(name);
    item.value = read_count(cell_at(row.metric_values, 0));
    // With a total of 0, percentage keeps its default. Example: a value of 25 against a total of
    // 200 gives 12.5.
    if (total != 0)
      item.percentage = static_cast<double>(item.value) / static_cast<double>(total) * 100.0;
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace glimmerdash::providers::ga4
