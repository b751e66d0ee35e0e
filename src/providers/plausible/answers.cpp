// Reading the query endpoint's answers and the value rules of its rows.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "providers/http/http.hpp"
#include "providers/plausible/plausible.hpp"

namespace glimmerdash::providers::plausible {
namespace {

// A record with a key given twice does not fit; the parser keeps repeats
// under a marked name that no reader asks for.
bool repeated(const Json& object, std::string_view key) {
  // Holds only when the answer was parsed with RepeatedKeys::Mark, which stores a second
  // occurrence of a key under the marked name.
  return object.contains(std::string(http::kRepeatedKeyMark) + std::string(key));
}

// The values are moved out of the parsed answer, not copied: a copy of a
// nested value recurses once per level.
std::expected<std::vector<Json>, std::string> read_list(Json& row, const char* key) {
  // A missing key gives an empty list; a value that is not an array is an error.
  if (repeated(row, key)) return std::unexpected("duplicate field `" + std::string(key) + "`");
  auto it = row.find(key);
  if (it == row.end()) return std::vector<Json>{};
  if (!it->is_array()) return std::unexpected("invalid type for `" + std::string(key) + "`, expected a sequence");
  auto& values = it->get_ref<Json::array_t&>();
  return std::vector<Json>(std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
}

std::expected<QueryResponse, std::string> read_response(Json& j) {
  // The error texts take the form of typed-deserializer messages, and any failure here makes the
  // caller try the error shape instead.
  if (!j.is_object()) return std::unexpected(std::string("invalid type, expected struct QueryResponse"));
  if (repeated(j, "results")) return std::unexpected(std::string("duplicate field `results`"));
  auto it = j.find("results");
  if (it == j.end()) return std::unexpected(std::string("missing field `results`"));
  if (!it->is_array()) return std::unexpected(std::string("invalid type for `results`, expected a sequence"));
  QueryResponse response;
  // Rows are taken by non-const reference so that read_list can move their contents out.
  for (Json& r : *it) {
    if (!r.is_object()) return std::unexpected(std::string("invalid type, expected struct QueryRow"));
    QueryRow row;
    auto metrics = read_list(r, "metrics");
    if (!metrics) return std::unexpected(metrics.error());
    auto dimensions = read_list(r, "dimensions");
    if (!dimensions) return std::unexpected(dimensions.error());
    row.metrics = std::move(*metrics);
    row.dimensions = std::move(*dimensions);
    response.results.push_back(std::move(row));
  }
  return response;
}

// Only an object with a single text "error" member qualifies; a repeated "error" key disqualifies
// it.
std::optional<ApiError> read_api_error(const Json& j) {
  if (!j.is_object() || repeated(j, "error")) return std::nullopt;
  auto it = j.find("error");
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return ApiError{it->get<std::string>()};
}

// A value too large or too small for a double: infinity or zero, decided by
// the decimal exponent of the first significant digit.
double out_of_range_value(std::string_view text) {
  std::string_view mantissa = text, exponent;
  if (auto e = text.find_first_of("eE"); e != std::string_view::npos) {
    mantissa = text.substr(0, e);
    exponent = text.substr(e + 1);
  }
  long long exp = 0;
  bool exp_negative = false;
  if (!exponent.empty() && (exponent.front() == '+' || exponent.front() == '-')) {
    exp_negative = exponent.front() == '-';
    exponent.remove_prefix(1);
  }
  // The exponent is capped at 1e9 so that a long run of digits cannot overflow. Its digits were
  // already accepted by from_chars.
  for (char c : exponent) exp = std::min<long long>(exp * 10 + (c - '0'), 1'000'000'000);
  if (exp_negative) exp = -exp;
  auto point = mantissa.find('.');
  std::string_view whole = mantissa.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view{} : mantissa.substr(point + 1);
  long long magnitude = 0;
  auto first = whole.find_first_not_of('0');
  // magnitude is the number of digits before the point, or minus the count of leading zeros after
  // it. For "1e400" that is 1 + 400 > 0, giving infinity; for "0.001e-400" it is -2 - 400, giving
  // 0. An all-zero mantissa gets -1e9 and always gives 0.
  if (first != std::string_view::npos) {
    magnitude = static_cast<long long>(whole.size() - first);
  } else {
    auto nz = fraction.find_first_not_of('0');
    magnitude = nz == std::string_view::npos ? -1'000'000'000 : -static_cast<long long>(nz);
  }
  return magnitude + exp > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

// The standard text form of a double: optional sign, digits with an optional
// point, optional exponent, or inf/infinity/nan; nothing around it.
std::optional<double> parse_double(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  // The sign is taken off here, because from_chars does not accept a leading '+'. A second sign
  // after the first is rejected.
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  }
  // The words are inf, infinity and nan alone: no "nan(...)" payload.
  if (!text.empty() && (text.front() == 'n' || text.front() == 'N')) {
    if (text.size() != 3 || (text[1] != 'a' && text[1] != 'A') || (text[2] != 'n' && text[2] != 'N'))
      return std::nullopt;
    return std::numeric_limits<double>::quiet_NaN();
  }
  double value = 0;
  // from_chars also reads inf and infinity. The end check rejects any trailing text.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (ec != std::errc() && ec != std::errc::result_out_of_range) return std::nullopt;
  if (end != text.data() + text.size()) return std::nullopt;
  // An out-of-range value is rebuilt without its sign, and the sign is applied on return.
  if (ec == std::errc::result_out_of_range) value = out_of_range_value(text);
  return negative ? -value : value;
}

}  // namespace

std::expected<QueryOutcome, std::string> read_query_outcome(std::string_view text) {
  // Repeated keys are marked so that the readers can reject duplicated fields. The success shape
  // is tried before the error shape.
  auto root = http::parse_json(text, http::RepeatedKeys::Mark);
  if (!root) return std::unexpected(root.error());
  QueryOutcome outcome;
  if (auto response = read_response(*root)) {
    outcome.response = std::move(*response);
    return outcome;
  }
  if (auto api_error = read_api_error(*root)) {
    outcome.api_error = std::move(*api_error);
    return outcome;
  }
  return std::unexpected(std::string("data did not match any variant of untagged enum QueryOutcome"));
}

// A metric's value is the item at the same position as its name in names_. A row with fewer values
// gives nullopt for the later names. Texts are trimmed and then parsed strictly.
std::optional<double> MetricSet::read(std::string_view name) const {
  auto it = std::find(names_.begin(), names_.end(), name);
  if (it == names_.end()) return std::nullopt;
  auto pos = static_cast<std::size_t>(it - names_.begin());
  if (pos >= values_.size()) return std::nullopt;
  const Json& v = values_[pos];
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return parse_double(models::trim_unicode(v.get_ref<const std::string&>()));
  return std::nullopt;
}

std::uint64_t count(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// Only the first dimension is used. A number is written as JSON text; a blank text, or any other
// type, gives nullopt.
std::optional<std::string> dimension(const QueryRow& row) {
  if (row.dimensions.empty()) return std::nullopt;
  const Json& v = row.dimensions.front();
  if (v.is_number()) return v.dump();
  if (v.is_string()) {
    auto trimmed = models::trim_unicode(v.get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  return std::nullopt;
}

// Only an optional '+' and decimal digits are accepted. A value past the uint32 range is rejected
// outright rather than saturated, so "4294967296" gives nullopt.
std::optional<std::uint32_t> parse_realtime(std::string_view text) {
  text = models::trim_unicode(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Rows without a usable date are skipped, and a missing metric counts as 0. Points are ordered by
// their date text.
std::vector<models::TimeseriesPoint> parse_series(const std::vector<QueryRow>& rows) {
  static const std::vector<std::string> kNames = {"visitors", "pageviews"};
  std::vector<models::TimeseriesPoint> points;
  for (auto& row : rows) {
    auto date = dimension(row);
    if (!date) continue;
    MetricSet m(kNames, row.metrics);
    models::TimeseriesPoint p;
    p.date = std::move(*date);
    p.visitors = count(m.read("visitors").value_or(0));
    p.pageviews = count(m.read("pageviews").value_or(0));
    points.push_back(std::move(p));
  }
  std::stable_sort(points.begin(), points.end(), [](auto& a, auto& b) { return a.date < b.date; });
  return points;
}

// A row needs both a name and a readable visitors value to be kept; its percentage stays absent
// when unreadable.
std::vector<models::RankedItem> parse_ranked(const std::vector<QueryRow>& rows) {
  static const std::vector<std::string> kNames = {"visitors", "percentage"};
  std::vector<models::RankedItem> items;
  for (auto& row : rows) {
    auto name = dimension(row);
    MetricSet m(kNames, row.metrics);
    auto visitors = m.read("visitors");
    if (!name || !visitors) continue;
    items.push_back({std::move(*name), count(*visitors), m.read("percentage")});
  }
  return items;
}

}  // namespace glimmerdash::providers::plausible
