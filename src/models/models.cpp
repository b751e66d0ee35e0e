/*
 * Turns the program's shared records into text and JSON and reads some of them back. Providers,
 * date ranges and enum values map to fixed short texts, and each to_json builds an ordered object
 * whose key order is the order of its writes. snapshot_from_json_text runs strict::parse with
 * snapshot_shape, type-checks each present field, and only then reports the first missing key.
 * ProviderCredentials keeps a login in a sorted map, and the helpers trim Unicode white space and
 * write and read RFC 3339 instants in UTC.
 */
#include "models/models.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "log/log.hpp"
#include "models/strict_json.hpp"

namespace glimmerdash::models {

namespace {
// to_string and debug_name index these tables by the Provider's integer value, so each text must
// sit at its enumerator's position; provider_from_json lists them in this order in its error.
constexpr std::string_view kProviderTexts[] = {"clicky", "plausible", "umami", "ga4",
                                               "matomo", "fathom", "simple_analytics", "cloudflare"};
constexpr std::string_view kProviderNames[] = {"Clicky", "Plausible", "Umami", "Ga4",
                                               "Matomo", "Fathom", "SimpleAnalytics", "Cloudflare"};

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// m must be 1 to 12 because d[m - 1] indexes the table, and both callers check the month first.
// February follows the year: days_in_month(2023, 2) is 28 and days_in_month(2024, 2) is 29.
unsigned days_in_month(int y, unsigned m) {
  static constexpr unsigned d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : d[m - 1];
}

// A float that the strict reader can read back: non-finite values become 0.
double finite(double v) { return std::isfinite(v) ? v : 0.0; }
}  // namespace

std::string_view to_string(Provider p) { return kProviderTexts[static_cast<int>(p)]; }
std::string_view debug_name(Provider p) { return kProviderNames[static_cast<int>(p)]; }

// The match is exact and case-sensitive against the lowercase texts, so "Plausible" or " umami"
// fails with the input quoted in the error.
std::expected<Provider, AppError> provider_from_str(std::string_view text) {
  for (auto p : kAllProviders)
    if (to_string(p) == text) return p;
  return std::unexpected(AppError::invalid_input("unknown provider '" + std::string(text) + "'"));
}

// Non-strings fail before any comparison; an unknown string gets an error that quotes it and lists
// every accepted text as `clicky`, `plausible` and so on, in table order.
std::expected<Provider, std::string> provider_from_json(const Json& value) {
  if (!value.is_string()) return std::unexpected(std::string("invalid type: expected a provider string"));
  auto s = value.get<std::string>();
  for (auto p : kAllProviders)
    if (to_string(p) == s) return p;
  std::string expected;
  for (auto t : kProviderTexts) {
    if (!expected.empty()) expected += ", ";
    expected += "`" + std::string(t) + "`";
  }
  return std::unexpected("unknown variant `" + s + "`, expected one of " + expected);
}

// The year is padded to four digits and month and day to two: {2024, 3, 5} gives 2024-03-05.
std::string CalendarDate::to_string() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", year, month, day);
  return buf;
}

// Every failure goes through fail, so the message the user sees never repeats the input; only the
// log holds it.
std::expected<CalendarDate, AppError> parse_date(std::string_view text) {
  auto fail = [&] {
    log::warn("glimmerdash_lib::models", "'" + std::string(text) + "' is not a YYYY-MM-DD date");
    return std::unexpected(AppError::invalid_input("That date could not be read. Choose the dates again."));
  };
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return fail();
  // Only the ASCII digits 0 to 9 pass, so a sign, a space or a letter in a field fails. At most
  // four digits are read, so out cannot overflow.
  auto digits = [&](std::size_t from, std::size_t n, int& out) {
    out = 0;
    for (std::size_t i = from; i < from + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + (text[i] - '0');
    }
    return true;
  };
  int y, m, d;
  if (!digits(0, 4, y) || !digits(5, 2, m) || !digits(8, 2, d)) return fail();
  // The day limit depends on year and month: 2023-02-29 and 2024-04-31 fail, 2024-02-29 passes.
  if (m < 1 || m > 12 || d < 1 || static_cast<unsigned>(d) > days_in_month(y, static_cast<unsigned>(m)))
    return fail();
  return CalendarDate{y, static_cast<unsigned>(m), static_cast<unsigned>(d)};
}

// localtime_r is not required to re-read TZ by itself, so tzset runs first to apply the current
// setting.
CalendarDate local_today() {
  ::tzset();
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  return CalendarDate{tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday)};
}

// The end is checked before the start, so when both lie in the future the message names the end;
// the order check runs last. CalendarDate compares year, then month, then day.
std::expected<CustomWindow, AppError> CustomWindow::create(CalendarDate start, CalendarDate end,
                                                           CalendarDate today) {
  if (end > today)
    return std::unexpected(AppError::invalid_input("The end date " + end.to_string() +
                                                   " is in the future. Pick a date on or before " +
                                                   today.to_string() + "."));
  if (start > today)
    return std::unexpected(AppError::invalid_input("The start date " + start.to_string() +
                                                   " is in the future. Pick a date on or before " +
                                                   today.to_string() + "."));
  return ordered(start, end);
}

// Equal dates pass, giving a one-day window; only a start strictly after the end fails.
std::expected<CustomWindow, AppError> CustomWindow::ordered(CalendarDate start, CalendarDate end) {
  if (start > end)
    return std::unexpected(AppError::invalid_input("The start date " + start.to_string() +
                                                   " cannot be after the end date " + end.to_string() + "."));
  return CustomWindow{start, end};
}

// Each text is one that from_str reads back; a custom range writes both dates after the prefix,
// e.g. custom:2024-01-01:2024-01-31.
std::string DateRange::fmt() const {
  switch (kind) {
    case Kind::Today: return "today";
    case Kind::Yesterday: return "yesterday";
    case Kind::Last7Days: return "7d";
    case Kind::Last30Days: return "30d";
    case Kind::Custom: return "custom:" + window.start.to_string() + ":" + window.end.to_string();
  }
  return "today";
}

// Only the exact texts fmt writes are accepted. A custom window is checked with ordered, not
// create, so dates after today read without error; date or order errors are passed on unchanged.
std::expected<DateRange, AppError> DateRange::from_str(std::string_view text) {
  if (text == "today") return today();
  if (text == "yesterday") return yesterday();
  if (text == "7d") return last7();
  if (text == "30d") return last30();
  if (text.size() >= 7 && text.substr(0, 7) == "custom:") {
    auto rest = text.substr(7);
    // The split is at the first colon after the prefix; a further colon stays in the second date,
    // which parse_date then rejects for its length.
    auto colon = rest.find(':');
    if (colon == std::string_view::npos)
      return std::unexpected(AppError::invalid_input("Custom date range '" + std::string(text) +
                                                     "' must be in the format 'custom:YYYY-MM-DD:YYYY-MM-DD'."));
    auto start = parse_date(rest.substr(0, colon));
    if (!start) return std::unexpected(start.error());
    auto end = parse_date(rest.substr(colon + 1));
    if (!end) return std::unexpected(end.error());
    auto window = CustomWindow::ordered(*start, *end);
    if (!window) return std::unexpected(window.error());
    return custom(*window);
  }
  return std::unexpected(AppError::invalid_input("Unknown date range '" + std::string(text) + "'."));
}

// Each tests for one enumerator only, so any other value gives the second text.
std::string_view to_string(SnapshotDetail d) { return d == SnapshotDetail::Overview ? "overview" : "full"; }
std::string_view to_string(CredentialAuth a) { return a == CredentialAuth::Fields ? "fields" : "oauth"; }
std::string_view to_string(TrendBasis b) {
  return b == TrendBasis::SameTimeYesterday ? "sameTimeYesterday" : "sevenDayMedian";
}

// ---- writers ----------------------------------------------------------------

namespace {
// An empty optional writes JSON null, so the key is present either way.
template <class T>
Json opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}
template <class T>
Json list(const std::vector<T>& items) {
  Json a = Json::array();
  a.get_ref<Json::array_t&>().reserve(items.size());
  for (const auto& i : items) a.push_back(to_json(i));
  return a;
}
// An object of n members, added in order with `add`.
Json object_of(std::size_t n) {
  // Only capacity is reserved; the object stays empty until add appends members, so n matches the
  // number of add calls that follow.
  Json j = Json::object();
  j.get_ref<Json::object_t&>().reserve(n);
  return j;
}
// Appends a member without looking its key up first: each writer that uses it
// names every key once. The overview writes these records by the hundred.
template <class V>
void add(Json& object, const char* key, V&& value) {
  // ordered_json keeps an object's members as a vector of pairs, so emplace_back keeps them in
  // call order and skips the key search that operator[] does.
  object.get_ref<Json::object_t&>().emplace_back(key, Json(std::forward<V>(value)));
}
}  // namespace

// Bounce rate and average duration pass through finite, so NaN or infinity is written as 0 and the
// strict reader can read the number back; an absent visitorsOnline is written as null.
Json to_json(const CoreMetrics& m) {
  Json j = Json::object();
  j["visitors"] = m.visitors;
  j["pageviews"] = m.pageviews;
  j["bounceRate"] = finite(m.bounce_rate);
  j["avgDuration"] = finite(m.avg_duration);
  j["visitorsOnline"] = opt(m.visitors_online);
  return j;
}

Json to_json(const RankedItem& r) {
  Json j = Json::object();
  j["name"] = r.name;
  j["value"] = r.value;
  // An absent percentage leaves the key out altogether, unlike visitorsOnline, which is written as
  // null.
  if (r.percentage) j["percentage"] = finite(*r.percentage);
  return j;
}

Json to_json(const TimeseriesPoint& p) {
  Json j = object_of(3);
  add(j, "date", p.date);
  add(j, "visitors", p.visitors);
  add(j, "pageviews", p.pageviews);
  return j;
}

// The keys match those snapshot_shape knows, and dateRange is fmt's text, which
// snapshot_from_json_text reads back through DateRange::from_str.
Json to_json(const AnalyticsSnapshot& s) {
  Json j = Json::object();
  j["siteId"] = s.site_id;
  j["fetchedAt"] = s.fetched_at;
  j["dateRange"] = s.date_range.fmt();
  j["detail"] = to_string(s.detail);
  j["metrics"] = to_json(s.metrics);
  j["topPages"] = list(s.top_pages);
  j["topSources"] = list(s.top_sources);
  j["topCountries"] = list(s.top_countries);
  j["topBrowsers"] = list(s.top_browsers);
  j["visitorsTimeseries"] = list(s.visitors_timeseries);
  return j;
}

Json to_json(const AnalyticsSite& s) {
  Json j = object_of(8);
  add(j, "id", s.id);
  add(j, "provider", to_string(s.provider));
  add(j, "providerSiteId", s.provider_site_id);
  add(j, "name", s.name);
  add(j, "domain", s.domain);
  add(j, "credentials", s.credentials);
  add(j, "isFavorite", s.is_favorite);
  add(j, "lastFetched", opt(s.last_fetched));
  return j;
}

Json to_json(const DiscoveredSite& s) {
  Json j = Json::object();
  j["providerSiteId"] = s.provider_site_id;
  j["name"] = s.name;
  j["domain"] = s.domain;
  return j;
}

Json to_json(const ProviderCapabilities& c) {
  Json j = Json::object();
  j["supportsVisitorsOnline"] = c.supports_visitors_online;
  j["needsSelfHostedUrl"] = c.needs_self_hosted_url;
  return j;
}

Json to_json(const CredentialField& f) {
  Json j = Json::object();
  j["key"] = f.key;
  j["label"] = f.label;
  j["secret"] = f.secret;
  j["help"] = f.help;
  return j;
}

Json to_json(const CredentialMode& m) {
  Json j = Json::object();
  j["id"] = m.id;
  j["label"] = m.label;
  j["description"] = m.description;
  j["fields"] = list(m.fields);
  j["auth"] = to_string(m.auth);
  j["discoversSites"] = m.discovers_sites;
  return j;
}

Json to_json(const ProviderInfo& p) {
  Json j = Json::object();
  j["id"] = to_string(p.id);
  j["displayName"] = p.display_name;
  j["capabilities"] = to_json(p.capabilities);
  j["credentialModes"] = list(p.credential_modes);
  return j;
}

Json to_json(const CredentialSummary& c) {
  Json j = Json::object();
  j["ref"] = c.ref;
  j["provider"] = to_string(c.provider);
  j["label"] = c.label;
  j["createdAt"] = c.created_at;
  return j;
}

Json to_json(const CredentialTestResult& r) {
  Json j = Json::object();
  j["ok"] = r.ok;
  if (r.message) j["message"] = *r.message;
  return j;
}

Json to_json(const TrendComparison& t) {
  Json j = object_of(4);
  // changePct is null both when it is absent and when it is NaN or infinite.
  add(j, "changePct", t.change_pct && std::isfinite(*t.change_pct) ? Json(*t.change_pct) : Json(nullptr));
  add(j, "changeAbsolute", t.change_absolute);
  add(j, "baselineVisitors", t.baseline_visitors);
  add(j, "basis", to_string(t.basis));
  return j;
}

Json to_json(const SiteOverviewRow& r) {
  Json j = object_of(8);
  add(j, "site", to_json(r.site));
  add(j, "visitorsOnline", opt(r.visitors_online));
  add(j, "visitorsToday", opt(r.visitors_today));
  add(j, "visitorsYesterday", opt(r.visitors_yesterday));
  add(j, "sparkline", list(r.sparkline));
  add(j, "isStale", r.is_stale);
  add(j, "lastFetched", opt(r.last_fetched));
  add(j, "trend", r.trend ? to_json(*r.trend) : Json(nullptr));
  return j;
}

Json to_json(const ProviderCredentials& c) {
  Json j = Json::object();
  // std::map iterates in key order, so the members come out sorted by key whatever order set was
  // called in.
  for (const auto& [k, v] : c.fields()) j[k] = v;
  return j;
}

std::expected<ProviderCredentials, std::string> credentials_from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected(std::string("invalid type: expected an object of strings"));
  ProviderCredentials c;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!it.value().is_string())
      return std::unexpected(strict::invalid_type(it.key(), "a string"));
    c.set(it.key(), it.value().get<std::string>());
  }
  return c;
}

std::optional<AnalyticsSnapshot> read_back_form(AnalyticsSnapshot s) {
  if (s.date_range.kind == DateRange::Kind::Custom) return std::nullopt;
  // The text names the period alone; a window is read only for a custom one.
  s.date_range = DateRange{s.date_range.kind, {}};
  s.metrics.bounce_rate = finite(s.metrics.bounce_rate);
  s.metrics.avg_duration = finite(s.metrics.avg_duration);
  for (auto* list : {&s.top_pages, &s.top_sources, &s.top_countries, &s.top_browsers})
    for (auto& item : *list)
      if (item.percentage) item.percentage = finite(*item.percentage);
  return s;
}

// ---- strict snapshot reader ---------------------------------------------------

namespace {
using strict::find;
using strict::missing;

template <class T>
using R = std::expected<T, std::string>;

// GD_TRY declares var_r and var in the current scope, so each use sits in its own braces; on
// failure it returns the error string from the enclosing function.
#define GD_TRY(var, expr)                                  \
  auto var##_r = (expr);                                   \
  if (!var##_r) return std::unexpected(var##_r.error());   \
  auto var = std::move(*var##_r)

// Answers null and sets err when the key is absent; callers return err at once.
const Json* need(const Json& o, std::string_view key, std::string& err) {
  auto* v = find(o, key);
  if (!v) err = missing(key);
  return v;
}

R<CoreMetrics> read_metrics(const Json& o) {
  if (!o.is_object()) return std::unexpected(strict::invalid_type("metrics", "an object"));
  CoreMetrics m;
  std::string err;
  // Present keys are type-checked first, then required keys are checked in order.
  if (auto* v = find(o, "visitors")) { GD_TRY(x, strict::as_u64(*v, "visitors")); m.visitors = x; }
  if (auto* v = find(o, "pageviews")) { GD_TRY(x, strict::as_u64(*v, "pageviews")); m.pageviews = x; }
  if (auto* v = find(o, "bounceRate")) { GD_TRY(x, strict::as_f64(*v, "bounceRate")); m.bounce_rate = x; }
  if (auto* v = find(o, "avgDuration")) { GD_TRY(x, strict::as_f64(*v, "avgDuration")); m.avg_duration = x; }
  // A null visitorsOnline counts as absent, matching what opt writes for an empty value.
  if (auto* v = find(o, "visitorsOnline"); v && !v->is_null()) {
    GD_TRY(x, strict::as_u32(*v, "visitorsOnline"));
    m.visitors_online = x;
  }
  for (auto key : {"visitors", "pageviews", "bounceRate", "avgDuration"})
    if (!need(o, key, err)) return std::unexpected(err);
  return m;
}

R<RankedItem> read_ranked(const Json& o) {
  if (!o.is_object()) return std::unexpected(std::string("invalid type: expected a ranked item object"));
  RankedItem r;
  std::string err;
  if (auto* v = find(o, "name")) { GD_TRY(x, strict::as_string(*v, "name")); r.name = x; }
  if (auto* v = find(o, "value")) { GD_TRY(x, strict::as_u64(*v, "value")); r.value = x; }
  if (auto* v = find(o, "percentage"); v && !v->is_null()) {
    GD_TRY(x, strict::as_f64(*v, "percentage"));
    r.percentage = x;
  }
  for (auto key : {"name", "value"})
    if (!need(o, key, err)) return std::unexpected(err);
  return r;
}

R<TimeseriesPoint> read_point(const Json& o) {
  if (!o.is_object()) return std::unexpected(std::string("invalid type: expected a timeseries point object"));
  TimeseriesPoint p;
  std::string err;
  if (auto* v = find(o, "date")) { GD_TRY(x, strict::as_string(*v, "date")); p.date = x; }
  if (auto* v = find(o, "visitors")) { GD_TRY(x, strict::as_u64(*v, "visitors")); p.visitors = x; }
  if (auto* v = find(o, "pageviews")) { GD_TRY(x, strict::as_u64(*v, "pageviews")); p.pageviews = x; }
  for (auto key : {"date", "visitors", "pageviews"})
    if (!need(o, key, err)) return std::unexpected(err);
  return p;
}

// Stops at the first bad item and returns its error unchanged, so the message names the inner key
// but neither the list nor the item's index.
template <class T, class F>
R<std::vector<T>> read_list(const Json& v, std::string_view key, F read) {
  if (!v.is_array()) return std::unexpected(strict::invalid_type(key, "an array"));
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto r = read(item);
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}
}  // namespace

namespace {
// The keys the snapshot reader knows, level by level.
const strict::Shape& snapshot_shape() {
  using strict::kLeaf;
  using strict::Shape;
  // The statics are built on the first call and live for the whole program, so the returned
  // reference stays valid; the keys match those the snapshot writers produce.
  static const Shape metrics{{{"visitors", &kLeaf}, {"pageviews", &kLeaf}, {"bounceRate", &kLeaf},
                              {"avgDuration", &kLeaf}, {"visitorsOnline", &kLeaf}}};
  static const Shape ranked{{{"name", &kLeaf}, {"value", &kLeaf}, {"percentage", &kLeaf}}};
  static const Shape point{{{"date", &kLeaf}, {"visitors", &kLeaf}, {"pageviews", &kLeaf}}};
  static const Shape ranked_list{{}, &ranked};
  static const Shape point_list{{}, &point};
  static const Shape snapshot{{{"siteId", &kLeaf}, {"fetchedAt", &kLeaf}, {"dateRange", &kLeaf},
                               {"detail", &kLeaf}, {"metrics", &metrics}, {"topPages", &ranked_list},
                               {"topSources", &ranked_list}, {"topCountries", &ranked_list},
                               {"topBrowsers", &ranked_list}, {"visitorsTimeseries", &point_list}}};
  return snapshot;
}
}  // namespace

std::expected<AnalyticsSnapshot, std::string> snapshot_from_json_text(std::string_view text) {
  // strict::parse runs before any field is read, with the shape of known keys, and its error text
  // is returned as it is.
  auto parsed = strict::parse(text, snapshot_shape());
  if (!parsed) return std::unexpected(parsed.error());
  const Json& o = *parsed;
  if (!o.is_object()) return std::unexpected(std::string("invalid type: expected a snapshot object"));
  AnalyticsSnapshot s;
  std::string err;
  if (auto* v = find(o, "siteId")) { GD_TRY(x, strict::as_string(*v, "siteId")); s.site_id = x; }
  if (auto* v = find(o, "fetchedAt")) { GD_TRY(x, strict::as_string(*v, "fetchedAt")); s.fetched_at = x; }
  if (auto* v = find(o, "dateRange")) {
    GD_TRY(x, strict::as_string(*v, "dateRange"));
    // A stored custom window is checked for order only, not against today, so an old window still
    // reads; the AppError is passed on as its message because this reader's errors are strings.
    auto range = DateRange::from_str(x);
    if (!range) return std::unexpected(range.error().message());
    s.date_range = *range;
  }
  if (auto* v = find(o, "detail")) {
    GD_TRY(x, strict::as_string(*v, "detail"));
    if (x == "overview") s.detail = SnapshotDetail::Overview;
    else if (x == "full") s.detail = SnapshotDetail::Full;
    else return std::unexpected("unknown variant `" + x + "`, expected `overview` or `full`");
  }
  if (auto* v = find(o, "metrics")) { GD_TRY(x, read_metrics(*v)); s.metrics = x; }
  if (auto* v = find(o, "topPages")) { GD_TRY(x, read_list<RankedItem>(*v, "topPages", read_ranked)); s.top_pages = std::move(x); }
  if (auto* v = find(o, "topSources")) { GD_TRY(x, read_list<RankedItem>(*v, "topSources", read_ranked)); s.top_sources = std::move(x); }
  if (auto* v = find(o, "topCountries")) { GD_TRY(x, read_list<RankedItem>(*v, "topCountries", read_ranked)); s.top_countries = std::move(x); }
  if (auto* v = find(o, "topBrowsers")) { GD_TRY(x, read_list<RankedItem>(*v, "topBrowsers", read_ranked)); s.top_browsers = std::move(x); }
  if (auto* v = find(o, "visitorsTimeseries")) {
    GD_TRY(x, read_list<TimeseriesPoint>(*v, "visitorsTimeseries", read_point));
    s.visitors_timeseries = std::move(x);
  }
  // Every key the writer emits is required; missing keys are reported only after all present ones
  // have passed their type checks.
  for (auto key : {"siteId", "fetchedAt", "dateRange", "detail", "metrics", "topPages", "topSources",
                   "topCountries", "topBrowsers", "visitorsTimeseries"})
    if (!need(o, key, err)) return std::unexpected(err);
  return s;
}

// ---- credentials --------------------------------------------------------------

std::optional<std::string> ProviderCredentials::get(std::string_view key) const {
  auto it = fields_.find(std::string(key));
  if (it == fields_.end()) return std::nullopt;
  return it->second;
}

void ProviderCredentials::extend(const std::map<std::string, std::string>& other) {
  for (const auto& [k, v] : other) fields_[k] = v;
}

std::expected<std::string, providers::ProviderError> ProviderCredentials::require(const char* key) const {
  auto it = fields_.find(key);
  // A value such as a lone no-break space counts as missing, since is_blank trims Unicode white
  // space.
  if (it == fields_.end() || is_blank(it->second))
    return std::unexpected(providers::ProviderError::missing_field(key));
  return it->second;
}

// ---- text helpers ---------------------------------------------------------------

namespace {
// These are exactly the code points with the Unicode White_Space property, so a zero-width space
// (U+200B) is not white space here.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes one UTF-8 sequence at i; answers the code point and its length (1 for a bad byte).
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  // The lead byte's high bits give the length: from 0xC0 two, from 0xE0 three, from 0xF0 four. A
  // lone continuation byte, a sequence cut off by the end or a bad continuation byte answers
  // U+FFFD with length 1, so callers move on by one byte.
  std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (n == 1 || i + n > s.size()) return {0xFFFD, 1};
  // The mask keeps the lead byte's payload bits: for n = 2 it is 0x7F >> 2 = 0x1F, and C3 A9
  // decodes as (0x03 << 6) | 0x29 = 0xE9.
  char32_t c = b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (cb & 0x3F);
  }
  return {c, n};
}
}  // namespace

std::string_view trim_unicode(std::string_view text) {
  // Whole code points are skipped, so the view starts and ends on sequence boundaries; an
  // all-space text gives an empty view at its end.
  std::size_t start = 0;
  while (start < text.size()) {
    auto [c, n] = decode_at(text, start);
    if (!is_unicode_space(c)) break;
    start += n;
  }
  // Walk forward remembering the end of the last non-space character.
  std::size_t end = start, i = start;
  while (i < text.size()) {
    auto [c, n] = decode_at(text, i);
    i += n;
    if (!is_unicode_space(c)) end = i;
  }
  return text.substr(start, end - start);
}

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

// ---- time stamps ------------------------------------------------------------------

std::string format_rfc3339(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ns_total = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  auto secs = ns_total / 1'000'000'000;
  auto ns = ns_total % 1'000'000'000;
  // Time points before the epoch leave a negative remainder, so one second is borrowed: -1.5 s
  // gives secs -2 and ns 500000000.
  if (ns < 0) { ns += 1'000'000'000; secs -= 1; }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  ::gmtime_r(&tt, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = buf;
  // The fraction takes the fewest digits that lose nothing: 500000000 ns gives .500, 1000 ns gives
  // .000001, 5 ns gives .000000005; a whole second gets none.
  if (ns != 0) {
    char frac[16];
    if (ns % 1'000'000 == 0) std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(ns / 1'000'000));
    else if (ns % 1'000 == 0) std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(ns / 1'000));
    else std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(ns));
    out += frac;
  }
  out += "+00:00";
  return out;
}

std::string now_rfc3339() { return format_rfc3339(std::chrono::system_clock::now()); }

std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view s) {
  auto num = [&](std::size_t from, std::size_t n, int& out) {
    if (from + n > s.size()) return false;
    out = 0;
    for (std::size_t i = from; i < from + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, se;
  // The length check covers every fixed index read here: the shortest accepted text,
  // 2024-01-01T00:00:00Z, has 20 characters. Date and time may be split by T, t or a space.
  if (s.size() < 20 || !num(0, 4, y) || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' || !num(8, 2, d) ||
      (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !num(11, 2, h) || s[13] != ':' || !num(14, 2, mi) ||
      s[16] != ':' || !num(17, 2, se))
    return std::nullopt;
  // A second of 60 passes and is added as 60 seconds, landing on the next minute.
  if (mo < 1 || mo > 12 || d < 1 || static_cast<unsigned>(d) > days_in_month(y, mo) || h > 23 || mi > 59 || se > 60)
    return std::nullopt;
  std::size_t i = 19;
  long long ns = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    int digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits past the ninth are read and dropped, so .1234567891 keeps 123456789 ns.
      if (digits < 9) { ns = ns * 10 + (s[i] - '0'); ++digits; }
      ++i;
    }
    if (digits == 0) return std::nullopt;
    // Fewer digits are scaled up: .5 reads one digit and becomes 500000000 ns.
    for (int k = digits; k < 9; ++k) ns *= 10;
  }
  // A zone is required; text that ends after the seconds or fraction fails.
  if (i >= s.size()) return std::nullopt;
  long long offset = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    // The i + 3 check guards the colon read, and num guards both digit pairs.
    if (!num(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !num(i + 4, 2, om)) return std::nullopt;
    // Local time minus the offset gives UTC: 10:00:00+05:30 has offset 19800 s and becomes
    // 04:30:00 UTC.
    offset = (oh * 3600LL + om * 60LL) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  using namespace std::chrono;
  auto days = sys_days(year{y} / month{static_cast<unsigned>(mo)} / day{static_cast<unsigned>(d)});
  auto tp = time_point_cast<nanoseconds>(days) + hours{h} + minutes{mi} + seconds{se} + nanoseconds{ns} -
            seconds{offset};
  // Converting to system_clock's duration truncates toward zero when its tick is coarser than a
  // nanosecond.
  return time_point_cast<system_clock::duration>(tp);
}

}  // namespace glimmerdash::models
