// Reading Umami's answers: the records, the number rules, top lists and the
// daily series.
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "models/json_depth.hpp"
#include "providers/umami/numbers.hpp"
#include "providers/umami/umami.hpp"

namespace glimmerdash::providers::umami {

namespace {

// Finds duplicate members (the JSON library would keep the last one quietly).
class DuplicateFinder : public nlohmann::json_sax<Json> {
 public:
  // Filled by the callback that stops the parse (a duplicate key, too deep a nesting or a syntax
  // error); parse_strict returns it when sax_parse reports failure.
  std::string error;

  // Scalars need no check. Returning true lets the parse go on.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  // The depth guard must admit one more level before the object's empty key set is pushed. A
  // refusal ends the parse with the depth message.
  bool start_object(std::size_t) override {
    if (!depth_.open()) return too_deep();
    stack_.emplace_back(std::in_place);
    return true;
  }
  // Keys go into the set of the innermost open object, and std::set::insert reports false for a
  // key already there. So {"a":1,"a":2} stops at the second "a" with the error duplicate member
  // "a", while {"a":{"a":1}} passes because each object has its own set. Only objects produce
  // keys, so the back entry holds a set here.
  bool key(string_t& k) override {
    auto& keys = *stack_.back();
    if (!keys.insert(k).second) {
      error = "duplicate member \"" + k + "\"";
      return false;
    }
    return true;
  }
  // Closes the level that start_object opened and drops that object's key set, so later keys are
  // checked against the enclosing object's set again.
  bool end_object() override {
    depth_.close();
    stack_.pop_back();
    return true;
  }
  // An array has no keys, but it still pushes an empty entry. This keeps one stack entry per open
  // container, so the pop in end_array removes the array's own entry and not the enclosing
  // object's set.
  bool start_array(std::size_t) override {
    if (!depth_.open()) return too_deep();
    stack_.emplace_back(std::nullopt);
    return true;
  }
  bool end_array() override {
    depth_.close();
    stack_.pop_back();
    return true;
  }
  // Keeps the library's message without the input it quotes. Returning false makes sax_parse
  // report failure.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = models::without_input_quote(ex.what());
    return false;
  }

 private:
  bool too_deep() {
    error = models::json_too_deep();
    return false;
  }
  models::JsonDepth depth_;
  // One entry per open container, innermost last: a key set for an object, an empty entry for an
  // array.
  std::vector<std::optional<std::set<std::string>>> stack_;
};

std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

// The prefix that parse_marked puts in front of a repeated member's key. repeated() and
// last_wins() look for it.
const std::string kMark(http::kRepeatedKeyMark);

// Whether a member the record names occurs more than once (parse_marked keeps
// the repeats under a marked key). Members the record does not name may repeat.
bool repeated(const Json& object, std::string_view key) {
  // A value that is not an object has no members, so it never counts as repeated.
  return object.is_object() && object.contains(kMark + std::string(key));
}

std::unexpected<std::string> twice(std::string_view key) {
  return std::unexpected("duplicate member " + quoted(key));
}

// A free-form value as the JSON reader would hold it: of a repeated member the
// last occurrence counts, and the marks are gone.
Json last_wins(const Json& value) {
  // Arrays are rebuilt element by element, so marks in objects nested at any depth are resolved
  // too.
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& e : value) out.push_back(last_wins(e));
    return out;
  }
  // Texts, numbers, booleans and null carry no marks and are returned as they are.
  if (!value.is_object()) return value;
  // Linear in the keys: the ordered object's own look-ups and inserts are not.
  std::unordered_map<std::string_view, const Json*> repeats;
  // First pass: maps each marked key, with the mark stripped, to the value stored under the mark.
  // The string_views point into value's own keys and stay valid while value lives.
  for (auto it = value.begin(); it != value.end(); ++it)
    if (std::string_view k = it.key(); k.starts_with(kMark)) repeats.emplace(k.substr(kMark.size()), &it.value());
  Json out = Json::object();
  using Entries = std::vector<std::pair<const std::string, Json>>;
  // Treats the object as a vector of key and value pairs, so the second pass appends entries
  // directly in input order without a key search per insert.
  auto& entries = static_cast<Entries&>(out.get_ref<Json::object_t&>());
  // One slot per key that is not a mark. For example, keys a, b and the marked a give 3 − 1 = 2.
  entries.reserve(value.size() - repeats.size());
  // Second pass: marked keys are skipped and every other key keeps its place. A key that repeats
  // takes the marked value instead of its own. Example: {"a":1,"b":2,<mark>a:3} becomes
  // {"a":3,"b":2}. Each value is resolved recursively.
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (it.key().starts_with(kMark)) continue;
    auto again = repeats.find(it.key());
    entries.emplace_back(it.key(), last_wins(again != repeats.end() ? *again->second : it.value()));
  }
  return out;
}

// A member of an object; nullptr when missing or null.
const Json* present(const Json& object, std::string_view key) {
  // A member that is present but null is treated like a missing one, so callers see only real
  // values.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Missing or null gives an empty optional and a text gives its value. Any other type is an error
// that names the member.
std::expected<std::optional<std::string>, std::string> optional_text(const Json& object, std::string_view key) {
  const Json* v = present(object, key);
  if (!v) return std::optional<std::string>{};
  if (!v->is_string()) return std::unexpected("member " + quoted(key) + " is not a text or null");
  return std::optional<std::string>(v->get<std::string>());
}

// Returns a copy of the member with its own repeats resolved, so no marks reach the records.
std::optional<Json> optional_value(const Json& object, std::string_view key) {
  const Json* v = present(object, key);
  if (!v) return std::nullopt;
  return last_wins(*v);
}

// A member the record reads but does not own: of repeats the last one counts,
// as for a member the record ignores.
std::optional<Json> lenient_value(const Json& object, std::string_view key) {
  // For a repeated member, the marked entry holds the value that counts. If that value is null,
  // the result is absent, even when an earlier occurrence held something.
  if (repeated(object, key)) {
    const Json& last = object.at(kMark + std::string(key));
    if (last.is_null()) return std::nullopt;
    return last_wins(last);
  }
  return optional_value(object, key);
}

// A repeated x or y fails. Either member may be missing or null and then stays empty. Other
// members are ignored.
std::expected<Point, std::string> read_point(const Json& value) {
  if (!value.is_object()) return std::unexpected(std::string("a data point is not an object"));
  for (const char* key : {"x", "y"})
    if (repeated(value, key)) return twice(key);
  return Point{optional_value(value, "x"), optional_value(value, "y")};
}

// Callers pass an array. The first element that is not an object ends the read with its error, so
// no partial list is returned.
std::expected<std::vector<Point>, std::string> read_points(const Json& list) {
  std::vector<Point> out;
  out.reserve(list.size());
  for (const auto& element : list) {
    auto p = read_point(element);
    if (!p) return std::unexpected(p.error());
    out.push_back(std::move(*p));
  }
  return out;
}

// "id" must be a text. A null "id" fails with "is not a text", because find sees it as present.
// "name" and "domain" may be missing or null, but not of another type.
std::expected<Website, std::string> read_website(const Json& value) {
  if (!value.is_object()) return std::unexpected(std::string("a website is not an object"));
  for (const char* key : {"id", "name", "domain"})
    if (repeated(value, key)) return twice(key);
  auto id = value.find("id");
  if (id == value.end()) return std::unexpected(std::string("a website has no member \"id\""));
  if (!id->is_string()) return std::unexpected(std::string("a website's \"id\" is not a text"));
  auto name = optional_text(value, "name");
  if (!name) return std::unexpected(name.error());
  auto domain = optional_text(value, "domain");
  if (!domain) return std::unexpected(domain.error());
  return Website{id->get<std::string>(), std::move(*name), std::move(*domain)};
}

// All or nothing: one bad website fails the whole list.
std::expected<std::vector<Website>, std::string> read_website_list(const Json& list) {
  std::vector<Website> out;
  for (const auto& element : list) {
    auto w = read_website(element);
    if (!w) return std::unexpected(w.error());
    out.push_back(std::move(*w));
  }
  return out;
}

// UTF-8 continuation bytes have the bit pattern 10xxxxxx.
bool is_utf8_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

// Keeps repeated members under marked keys, so the readers can refuse a repeat of a member they
// own and resolve repeats of the others.
std::expected<Json, std::string> parse_marked(std::string_view text) {
  return http::parse_json(text, http::RepeatedKeys::Mark);
}

// Two passes. The SAX pass rejects duplicate keys and too deep nesting before anything is built,
// and the second parse builds the value. The catch turns any remaining library error into a
// message without quoted input.
std::expected<Json, std::string> parse_strict(std::string_view text) {
  DuplicateFinder finder;
  if (!Json::sax_parse(text, &finder)) return std::unexpected(finder.error);
  try {
    return Json::parse(text);
  } catch (const std::exception& e) {
    return std::unexpected(models::without_input_quote(e.what()));
  }
}

// Counts characters, not bytes. Each step takes one lead byte plus its continuation bytes, so a
// two-byte letter counts once. The result is a byte prefix that ends on a character boundary. n =
// 0 gives an empty text.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    ++i;
    while (i < text.size() && is_utf8_continuation(static_cast<unsigned char>(text[i]))) ++i;
    ++count;
  }
  return std::string(text.substr(0, i));
}

// ---- numbers -----------------------------------------------------------------

std::optional<double> stat_number(const Json* value) {
  // Numbers are taken as they are. Texts are trimmed and then parsed, so " 12 " gives 12 and "inf"
  // gives infinity. An object is read through its "value" member, recursively: {"value":"7"} gives
  // 7. Null, booleans, arrays and objects without "value" give nothing.
  if (!value) return std::nullopt;
  if (value->is_number()) return value->get<double>();
  if (value->is_string()) {
    const auto& s = value->get_ref<const std::string&>();
    return numbers::parse_decimal(models::trim_unicode(s));
  }
  if (value->is_object()) {
    auto it = value->find("value");
    if (it == value->end()) return std::nullopt;
    return stat_number(&*it);
  }
  return std::nullopt;
}

// Missing, NaN and negative values give 0, and values past the 64-bit range give its maximum. A
// fraction is cut off: 3.9 gives 3.
std::uint64_t count_of(std::optional<double> value) { return value ? numbers::saturating_u64(*value) : 0; }

std::optional<std::uint32_t> online_count(std::optional<double> value) {
  // Unlike count_of, a missing, NaN or negative value means "unknown" (an empty optional), not
  // zero.
  if (!value || !(*value >= 0)) return std::nullopt;
  // Caps at the 32-bit maximum. Below that the fraction is cut off: 12.7 gives 12.
  if (*value >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(*value);
}

// ---- records -----------------------------------------------------------------

std::expected<std::string, std::string> read_login(const Json& value) {
  if (!value.is_object()) return std::unexpected(std::string("the login answer is not an object"));
  // A repeated token is refused instead of silently taking one of its occurrences.
  if (repeated(value, "token")) return twice("token");
  auto token = value.find("token");
  if (token == value.end()) return std::unexpected(std::string("the login answer has no member \"token\""));
  if (!token->is_string()) return std::unexpected(std::string("the login answer's \"token\" is not a text"));
  // An empty token passes here; session() rejects a blank token afterwards.
  return token->get<std::string>();
}

// Accepts either a wrapped page {"data":[…],"count":n} or a bare list. The bare list and a wrapped
// page without a usable count both leave count empty, and discover_sites then asks for no further
// pages.
std::expected<WebsitesPage, std::string> read_websites(const Json& value) {
  if (value.is_object()) {
    if (repeated(value, "data")) return twice("data");
    auto data = value.find("data");
    if (data == value.end()) return std::unexpected(std::string("the website list has no member \"data\""));
    if (!data->is_array()) return std::unexpected(std::string("the website list's \"data\" is not a list"));
    auto list = read_website_list(*data);
    if (!list) return std::unexpected(list.error());
    WebsitesPage page{std::move(*list), std::nullopt};
    auto count = value.find("count");
    // Only a non-negative integer counts. A fraction, a text or a negative number leaves count
    // empty instead of failing the list.
    if (count != value.end() && (count->is_number_unsigned() || (count->is_number_integer() && *count >= 0)))
      page.count = count->get<std::uint64_t>();
    return page;
  }
  if (value.is_array()) {
    auto list = read_website_list(value);
    if (!list) return std::unexpected(list.error());
    return WebsitesPage{std::move(*list), std::nullopt};
  }
  return std::unexpected(std::string("the website list is neither an object with \"data\" nor a list"));
}

// The object shape reads "visitors" through last_wins and stat_number. A missing "visitors" is an
// error, while a null one gives an empty (unknown) count. The list shape reads the first point's
// x.
std::expected<std::optional<std::uint32_t>, std::string> read_active(const Json& value) {
  if (value.is_object()) {
    if (repeated(value, "visitors")) return twice("visitors");
    auto visitors = value.find("visitors");
    if (visitors == value.end())
      return std::unexpected(std::string("the active answer has no member \"visitors\""));
    const Json visitors_value = last_wins(*visitors);
    return online_count(stat_number(&visitors_value));
  }
  if (value.is_array()) {
    auto points = read_points(value);
    if (!points) return std::unexpected(points.error());
    // An empty list, or a first point without x, means no count rather than an error.
    if (points->empty() || !points->front().x) return std::optional<std::uint32_t>{};
    return online_count(stat_number(points->front().x));
  }
  return std::unexpected(std::string("the active answer is neither an object with \"visitors\" nor a list"));
}

// The five members the record owns refuse repeats and may each be missing. "uniques" is read
// leniently, so its repeats resolve to the last one.
std::expected<StatsResponse, std::string> read_stats(const Json& value) {
  if (!value.is_object()) return std::unexpected(std::string("the statistics answer is not an object"));
  for (const char* key : {"pageviews", "visitors", "visits", "bounces", "totaltime"})
    if (repeated(value, key)) return twice(key);
  return StatsResponse{optional_value(value, "pageviews"), optional_value(value, "visitors"),
                       optional_value(value, "visits"), optional_value(value, "bounces"),
                       optional_value(value, "totaltime"), lenient_value(value, "uniques")};
}

// Each list may be missing and then stays empty. When present, it must be a list; a null counts as
// not a list and fails.
std::expected<PageviewsResponse, std::string> read_pageviews(const Json& value) {
  if (!value.is_object()) return std::unexpected(std::string("the page-views answer is not an object"));
  for (const char* key : {"pageviews", "sessions"})
    if (repeated(value, key)) return twice(key);
  PageviewsResponse out;
  // target points into out, so one loop body fills both lists.
  for (auto [key, target] : {std::pair{"pageviews", &out.pageviews}, std::pair{"sessions", &out.sessions}}) {
    auto it = value.find(key);
    if (it == value.end()) continue;
    if (!it->is_array()) return std::unexpected("the page-views answer's " + quoted(key) + " is not a list");
    auto points = read_points(*it);
    if (!points) return std::unexpected(points.error());
    *target = std::move(*points);
  }
  return out;
}

// Takes the same two shapes as the website list: {"data":[…]} or a bare list of points.
std::expected<std::vector<Point>, std::string> read_metrics(const Json& value) {
  if (value.is_object()) {
    if (repeated(value, "data")) return twice("data");
    auto data = value.find("data");
    if (data == value.end()) return std::unexpected(std::string("the metrics answer has no member \"data\""));
    if (!data->is_array()) return std::unexpected(std::string("the metrics answer's \"data\" is not a list"));
    return read_points(*data);
  }
  if (value.is_array()) return read_points(value);
  return std::unexpected(std::string("the metrics answer is neither an object with \"data\" nor a list"));
}

// ---- top lists and the series -----------------------------------------------

std::vector<models::RankedItem> ranked(const std::vector<Point>& points) {
  // Keeps at most five items in the answer's order. Points without x, with a missing, NaN or
  // negative y, or with a name that is empty after trimming are skipped. An x that is not a text
  // is named by its JSON text, so 404 gives "404".
  std::vector<models::RankedItem> out;
  for (const auto& p : points) {
    // The cap is checked before a point is read, so skipped points do not use up one of the five
    // places.
    if (out.size() == 5) break;
    if (!p.x) continue;
    std::string name = p.x->is_string() ? std::string(models::trim_unicode(p.x->get_ref<const std::string&>()))
                                        : p.x->dump();
    auto y = stat_number(p.y);
    // !(y >= 0) is also true for NaN, so NaN is dropped here as well.
    if (!y || !(*y >= 0) || name.empty()) continue;
    out.push_back(models::RankedItem{std::move(name), count_of(y), std::nullopt});
  }
  return out;
}

namespace {

// A text x keeps its first ten characters after trimming, and only the dashes at positions 4 and 7
// are checked, not the digits. So "YYYY-MM-DD hh:mm" gives "YYYY-MM-DD". An integer x is read as
// milliseconds since the Unix epoch and turned into its UTC day. A floating-point or other x gives
// no day.
std::optional<std::string> day_of(const std::optional<Json>& x) {
  if (!x) return std::nullopt;
  if (x->is_string()) {
    auto head = first_chars(models::trim_unicode(x->get_ref<const std::string&>()), 10);
    // Measured in bytes, so a prefix holding multibyte characters fails this length test.
    if (head.size() != 10 || head[4] != '-' || head[7] != '-') return std::nullopt;
    return head;
  }
  // The JSON library counts unsigned values as integers too: test them first.
  if (x->is_number_unsigned()) {
    auto v = x->get<std::uint64_t>();
    // Values above the signed 64-bit maximum cannot be passed to utc_day_of_millis and give no
    // day.
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return numbers::utc_day_of_millis(static_cast<std::int64_t>(v));
  }
  if (x->is_number_integer()) return numbers::utc_day_of_millis(x->get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

std::vector<models::TimeseriesPoint> timeseries(const PageviewsResponse& answer) {
  // Keyed by the day text, so the output comes out sorted by that text. first sums sessions and
  // second sums page views.
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> days;
  for (const auto& p : answer.sessions) {
    auto day = day_of(p.x);
    if (!day) continue;
    // A point whose y is missing still creates its day with a zero count, because count_of gives
    // 0.
    auto& sums = days[*day];
    // Several points on the same day add up, capped at the 64-bit maximum rather than wrapping
    // around.
    sums.first = numbers::saturating_add(sums.first, count_of(stat_number(p.y)));
  }
  for (const auto& p : answer.pageviews) {
    auto day = day_of(p.x);
    if (!day) continue;
    auto& sums = days[*day];
    sums.second = numbers::saturating_add(sums.second, count_of(stat_number(p.y)));
  }
  std::vector<models::TimeseriesPoint> out;
  out.reserve(days.size());
  // One point per day found in either list. A day found in only one list has 0 for the other.
  for (auto& [date, sums] : days) out.push_back(models::TimeseriesPoint{date, sums.first, sums.second});
  return out;
}

}  // namespace glimmerdash::providers::umami
