// The Matomo connector's operations and the rules that read its answers.
#include "providers/matomo/matomo.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <unordered_map>

#include "log/log.hpp"
#include "providers/umami/numbers.hpp"  // header-only number rules shared by the self-hosted connectors

namespace glimmerdash::providers::matomo {

namespace numbers = umami::numbers;

namespace {

// The log target used for Matomo's refusal messages.
constexpr const char* kTarget = "glimmerdash_lib::providers::matomo";

// substr clamps to the length of s, so a shorter s simply compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Lower case for matching Matomo's messages against ASCII words. Besides the
// ASCII capitals only the Kelvin sign (U+212A) has an ASCII lower case ("k");
// no other character can change whether a word matches.
std::string lower_for_matching(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The three-byte UTF-8 form of the Kelvin sign becomes one 'k'. The i += 2 plus the loop's own
    // step skips all three bytes.
    if (s.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'k';
      i += 2;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Every other byte, including the other bytes of multi-byte UTF-8 sequences, is copied
    // unchanged, so no other characters are altered.
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  return out;
}

// A JSON number holding a non-negative integer (no fraction, no exponent).
std::optional<std::uint64_t> whole_count(const Json& v) {
  // A fractional or exponent number is stored as a float, so even 3.0 is rejected, and so is a
  // negative integer.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// A strict count member: absent for missing/null, unreadable (false) otherwise.
bool read_count(const Json& v, std::optional<std::uint64_t>& out) {
  // Null leaves out untouched, so the field stays absent rather than zero.
  if (v.is_null()) return true;
  auto c = whole_count(v);
  if (!c) return false;
  out = *c;
  return true;
}

const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return nullptr;
  return &*it;
}

}  // namespace

// ---- identity -------------------------------------------------------------------

const std::vector<models::CredentialMode>& MatomoProvider::credential_modes() const {
  // The list is static and built once, so the returned reference stays valid for the life of the
  // program.
  static const std::vector<models::CredentialMode> modes{models::CredentialMode{
      "instance",
      "Matomo",
      "Connect any Matomo instance with its URL and an API token.",
      {
          {"base_url", "Matomo URL", false, "e.g. https://analytics.example.com or https://example.matomo.cloud"},
          {"token_auth", "API token", true, "Matomo → Administration → Personal → Security → Auth tokens."},
      },
      models::CredentialAuth::Fields,
      true,
  }};
  return modes;
}

// ---- the instance and the request shape ------------------------------------------

std::expected<Instance, ProviderError> Instance::from_credentials(const models::ProviderCredentials& creds) {
  auto raw = creds.require("base_url");
  if (!raw) return std::unexpected(raw.error());
  std::string base(models::trim_unicode(*raw));
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (!starts_with(base, "http://") && !starts_with(base, "https://"))
    return std::unexpected(ProviderError::invalid_response(
        "the Matomo URL must start with http:// or https://, got '" + base + "'"));
  auto token = creds.require("token_auth");
  if (!token) return std::unexpected(token.error());
  return Instance{std::move(base), std::string(models::trim_unicode(*token))};
}

std::expected<std::string, ProviderError> api_call(const HttpClient& client, const Instance& instance,
                                                   std::string_view method, const http::Pairs& extra) {
  // The fixed module, method and format parameters come first, and the caller's extra pairs are
  // appended after them.
  http::Pairs query{{"module", "API"}, {"method", std::string(method)}, {"format", "JSON"}};
  query.insert(query.end(), extra.begin(), extra.end());
  return http::get_text_with_headers(client, instance.base + "/index.php",
                                     {{"Authorization", "Bearer " + instance.token}}, query);
}

std::expected<Json, ProviderError> parse(std::string_view body) {
  // The layer's parser: linear in the keys of an object, where the library's
  // own is quadratic (a series of many days is one object).
  auto parsed = http::parse_json(body);
  if (!parsed)
    return std::unexpected(
        ProviderError::invalid_response(parsed.error() + " " + http::body_size_note(body)));
  Json value = std::move(*parsed);
  // A well-formed answer can still be Matomo's error document; that is turned into a ProviderError
  // here.
  if (auto e = error_in(value)) return std::unexpected(*e);
  return value;
}

// Only an object whose "result" and "message" are both texts, with result exactly "error", counts
// as an error. Authentication words are tested first, so "invalid token" gives unauthorized even
// if the message also mentions access. Messages with "access" or the superuser phrase give
// plan_required and are logged in full. Any other message is passed on as an invalid response.
std::optional<ProviderError> error_in(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const Json* result = member(value, "result");
  const Json* message = member(value, "message");
  if (!result || !message || !result->is_string() || !message->is_string()) return std::nullopt;
  if (result->get_ref<const std::string&>() != "error") return std::nullopt;
  const auto& text = message->get_ref<const std::string&>();
  auto lower = lower_for_matching(text);
  if (lower.find("authenticate") != std::string::npos || lower.find("token") != std::string::npos)
    return ProviderError::unauthorized();
  if (lower.find("requires a 'superuser'") != std::string::npos || lower.find("access") != std::string::npos) {
    log::warn(kTarget, "Matomo refused the request: " + text);
    return ProviderError::plan_required(
        "This Matomo account cannot read this site. Use a token from a user with access to it, then connect again.");
  }
  return ProviderError::invalid_response(text);
}

std::string domain_of(std::string_view address) {
  std::string_view s = models::trim_unicode(address);
  while (starts_with(s, "https://")) s.remove_prefix(8);
  while (starts_with(s, "http://")) s.remove_prefix(7);
  return std::string(s.substr(0, s.find('/')));
}

std::string site_id_of(std::string_view provider_site_id) {
  auto bar = provider_site_id.find('|');
  return std::string(bar == std::string_view::npos ? provider_site_id : provider_site_id.substr(bar + 1));
}

// ---- operations -----------------------------------------------------------------

std::expected<void, ProviderError> MatomoProvider::test_credentials(const HttpClient& client,
                                                                    const models::ProviderCredentials& creds) const {
  auto instance = Instance::from_credentials(creds);
  if (!instance) return std::unexpected(instance.error());
  // Only the success of the call and the absence of an error document matter here; the version in
  // the answer is not read.
  auto body = api_call(client, *instance, "API.getMatomoVersion", {});
  if (!body) return std::unexpected(body.error());
  auto value = parse(*body);
  if (!value) return std::unexpected(value.error());
  return {};
}

std::expected<Discovery, ProviderError> MatomoProvider::discover_sites(const HttpClient& client,
                                                                      const models::ProviderCredentials& creds) const {
  auto instance = Instance::from_credentials(creds);
  if (!instance) return std::unexpected(instance.error());
  // A single malformed site makes the whole list unreadable instead of being skipped.
  auto body = api_call(client, *instance, "SitesManager.getSitesWithAtLeastViewAccess", {});
  if (!body) return std::unexpected(body.error());
  auto value = parse(*body);
  if (!value) return std::unexpected(value.error());
  auto unreadable = [](std::string why) {
    return std::unexpected(ProviderError::invalid_response("could not read the Matomo site list: " + why));
  };
  if (!value->is_array()) return unreadable("expected a list of sites");

  Discovery out;
  for (const auto& element : *value) {
    if (!element.is_object()) return unreadable("a site is not an object");
    const Json* idsite = member(element, "idsite");
    if (!idsite) return unreadable("a site has no member \"idsite\"");
    std::optional<std::string> name, main_url;
    // A missing or null name or main_url is left absent; any other non-text type fails the list.
    for (auto [key, target] : {std::pair{"name", &name}, std::pair{"main_url", &main_url}}) {
      const Json* v = member(element, key);
      if (!v || v->is_null()) continue;
      if (!v->is_string()) return unreadable(std::string("a site's \"") + key + "\" is not a text or null");
      *target = v->get<std::string>();
    }
    // A numeric idsite is written out in its JSON form, so 7 becomes "7"; a text id is kept as it
    // is.
    std::string id = idsite->is_string() ? idsite->get<std::string>() : idsite->dump();
    models::DiscoveredSite site;
    site.domain = main_url ? domain_of(*main_url) : std::string();
    std::string trimmed_name = name ? std::string(models::trim_unicode(*name)) : std::string();
    // The name falls back in order: trimmed name, then domain, then "Matomo site <id>".
    if (!trimmed_name.empty())
      site.name = std::move(trimmed_name);
    else if (!site.domain.empty())
      site.name = site.domain;
    else
      site.name = "Matomo site " + id;
    // The base URL and the site id are joined with '|'; site_id_of and deep_link split them again
    // at the first '|'.
    site.provider_site_id = instance->base + "|" + id;
    out.sites.push_back(std::move(site));
  }
  return out;
}

std::optional<std::uint32_t> live_visitors(const Json& value) {
  // Counts above the uint32 range saturate; 5000000000 becomes 4294967295.
  if (!value.is_array() || value.empty() || !value.front().is_object()) return std::nullopt;
  const Json* visitors = member(value.front(), "visitors");
  if (!visitors) return std::nullopt;
  auto count = whole_count(*visitors);
  if (!count) return std::nullopt;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(*count, 4294967295u));
}

std::expected<std::optional<std::uint32_t>, ProviderError> MatomoProvider::fetch_visitors_online(
    const HttpClient& client, const models::AnalyticsSite& site, const models::ProviderCredentials& creds) const {
  auto instance = Instance::from_credentials(creds);
  if (!instance) return std::unexpected(instance.error());
  auto body = api_call(client, *instance, "Live.getCounters",
                       {{"idSite", site_id_of(site.provider_site_id)}, {"lastMinutes", "5"}});
  if (!body) return std::unexpected(body.error());
  auto value = parse(*body);
  if (!value) return std::unexpected(value.error());
  return live_visitors(*value);
}

// An id without '|' gives an empty link.
std::string MatomoProvider::deep_link(const models::AnalyticsSite& site) const {
  const std::string& id = site.provider_site_id;
  auto bar = id.find('|');
  if (bar == std::string::npos) return {};
  return id.substr(0, bar) + "/index.php?module=CoreHome&action=index&idSite=" + id.substr(bar + 1) +
         "&period=day&date=today";
}

// ---- snapshots ------------------------------------------------------------------

std::pair<std::string, std::string> totals_period(const models::DateRange& range) {
  using Kind = models::DateRange::Kind;
  // A custom range becomes the text "start,end". The return after the switch covers a kind value
  // outside the enumerators.
  switch (range.kind) {
    case Kind::Today: return {"day", "today"};
    case Kind::Yesterday: return {"day", "yesterday"};
    case Kind::Last7Days: return {"range", "last7"};
    case Kind::Last30Days: return {"range", "last30"};
    case Kind::Custom: return {"range", range.window.start.to_string() + "," + range.window.end.to_string()};
  }
  return {"day", "today"};
}

std::string MatomoProvider::report_request(std::string_view site_id, const models::DateRange& range,
                                           std::string_view method, std::string_view suffix) {
  // filter_limit=5 caps each report at five rows. The suffix is appended as given, for example
  // "&flat=1".
  auto [period, date] = totals_period(range);
  return "method=" + std::string(method) + "&idSite=" + std::string(site_id) + "&period=" + period +
         "&date=" + date + "&filter_limit=5" + std::string(suffix);
}

// The order is fixed because fetch_snapshot_on reads the answers by position: 0 totals, 1 live
// counters, 2 and 3 daily visits and actions, then, for Full detail only, 4 to 7 the pages,
// sources, countries and browsers reports. The two series always use period=day, so a multi-day
// date gives one value per day.
std::vector<std::string> inner_requests(std::string_view site_id, const models::DateRange& range,
                                        models::SnapshotDetail detail) {
  auto [period, date] = totals_period(range);
  const std::string id(site_id);
  std::vector<std::string> out{
      "method=VisitsSummary.get&idSite=" + id + "&period=" + period + "&date=" + date,
      "method=Live.getCounters&idSite=" + id + "&lastMinutes=5",
      "method=VisitsSummary.getVisits&idSite=" + id + "&period=day&date=" + date,
      "method=VisitsSummary.getActions&idSite=" + id + "&period=day&date=" + date,
  };
  if (detail == models::SnapshotDetail::Full) {
    out.push_back(MatomoProvider::report_request(id, range, "Actions.getPageUrls", "&flat=1"));
    out.push_back(MatomoProvider::report_request(id, range, "Referrers.getAll", ""));
    out.push_back(MatomoProvider::report_request(id, range, "UserCountry.getCountry", ""));
    out.push_back(MatomoProvider::report_request(id, range, "DevicesDetection.getBrowsers", ""));
  }
  return out;
}

std::expected<std::vector<Json>, ProviderError> MatomoProvider::bulk(const HttpClient& client,
                                                                    const Instance& instance,
                                                                    const std::vector<std::string>& requests) {
  // Inner requests are sent as urls[0], urls[1], …, in the order of the requests vector.
  http::Pairs extra;
  for (std::size_t i = 0; i < requests.size(); ++i)
    extra.emplace_back("urls[" + std::to_string(i) + "]", requests[i]);
  auto body = api_call(client, instance, "API.getBulkRequest", extra);
  if (!body) return std::unexpected(body.error());
  auto value = parse(*body);
  if (!value) return std::unexpected(value.error());
  if (!value->is_array())
    return std::unexpected(ProviderError::invalid_response("expected an array of results from API.getBulkRequest"));
  // The count must match exactly, because callers map answers to requests by position.
  if (value->size() != requests.size())
    return std::unexpected(ProviderError::invalid_response("asked Matomo for " + std::to_string(requests.size()) +
                                                           " reports and got " + std::to_string(value->size())));
  std::vector<Json> answers;
  answers.reserve(value->size());
  // Iterating the non-const parsed array lets each element be moved out instead of copied. An
  // error document in any one element fails the whole bulk call.
  for (auto& element : *value) {
    if (auto e = error_in(element)) return std::unexpected(*e);
    answers.push_back(std::move(element));
  }
  return answers;
}

// A missing value, or one that is neither a number nor a text, gives 0. Texts are trimmed and lose
// any trailing '%', so "45%" gives 45; unparseable text gives 0.
double number(const Json* value) {
  if (!value) return 0;
  if (value->is_number()) return value->get<double>();
  if (!value->is_string()) return 0;
  std::string_view s = models::trim_unicode(value->get_ref<const std::string&>());
  while (!s.empty() && s.back() == '%') s.remove_suffix(1);
  return numbers::parse_decimal(s).value_or(0);
}

// An object is read by key, ignoring unknown keys. An array is read by position in the declared
// field order, with at most five items: [10, 12, 30] gives unique visitors 10, visits 12, actions
// 30. A count that is not a non-negative integer, or any other JSON type, makes the result
// nullopt.
std::optional<Totals> read_totals(const Json& value) {
  Totals t;
  std::optional<std::uint64_t>* counts[] = {&t.nb_uniq_visitors, &t.nb_visits, &t.nb_actions};
  std::optional<Json>* values[] = {&t.bounce_rate, &t.avg_time_on_site};
  if (value.is_object()) {
    const char* count_keys[] = {"nb_uniq_visitors", "nb_visits", "nb_actions"};
    for (int i = 0; i < 3; ++i)
      if (const Json* v = member(value, count_keys[i]); v && !read_count(*v, *counts[i])) return std::nullopt;
    const char* value_keys[] = {"bounce_rate", "avg_time_on_site"};
    for (int i = 0; i < 2; ++i)
      if (const Json* v = member(value, value_keys[i]); v && !v->is_null()) *values[i] = *v;
    return t;
  }
  if (value.is_array()) {
    // The fields in declared order.
    if (value.size() > 5) return std::nullopt;
    for (std::size_t i = 0; i < value.size(); ++i) {
      const Json& v = value[i];
      if (i < 3) {
        if (!read_count(v, *counts[i])) return std::nullopt;
      } else if (!v.is_null()) {
        *values[i - 3] = v;
      }
    }
    return t;
  }
  return std::nullopt;
}

// A row is either an object with "label" and "nb_visits", or an array of at most [label, visits].
// A label that is neither null nor text, or a bad count, rejects the row.
std::optional<ReportRow> read_row(const Json& value) {
  ReportRow row;
  auto read_label = [&](const Json& v) {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    row.label = v.get<std::string>();
    return true;
  };
  if (value.is_object()) {
    if (const Json* v = member(value, "label"); v && !read_label(*v)) return std::nullopt;
    if (const Json* v = member(value, "nb_visits"); v && !read_count(*v, row.nb_visits)) return std::nullopt;
    return row;
  }
  if (value.is_array()) {
    if (value.size() > 2) return std::nullopt;
    if (value.size() > 0 && !read_label(value[0])) return std::nullopt;
    if (value.size() > 1 && !read_count(value[1], row.nb_visits)) return std::nullopt;
    return row;
  }
  return std::nullopt;
}

// One unreadable row empties the whole list, while rows with a missing or blank label are only
// skipped. The percentage is share of total visits: 25 of 200 gives 12.5; with a total of 0 no
// percentage is set.
std::vector<models::RankedItem> ranked(const Json* answer, std::uint64_t total) {
  if (!answer || !answer->is_array()) return {};
  std::vector<ReportRow> rows;
  for (const auto& element : *answer) {
    auto row = read_row(element);
    if (!row) return {};
    rows.push_back(std::move(*row));
  }
  std::vector<models::RankedItem> out;
  for (auto& row : rows) {
    if (!row.label) continue;
    std::string name(models::trim_unicode(*row.label));
    if (name.empty()) continue;
    models::RankedItem item{std::move(name), row.nb_visits.value_or(0), std::nullopt};
    if (total != 0) item.percentage = static_cast<double>(item.value) / static_cast<double>(total) * 100;
    out.push_back(std::move(item));
  }
  return out;
}

std::vector<models::TimeseriesPoint> timeseries(const Json& visits, const Json& actions) {
  if (!visits.is_object()) return {};
  // Looked up by name through an index: the ordered object's own look-up is
  // linear, which would make a long series quadratic.
  std::unordered_map<std::string_view, const Json*> by_day;
  if (actions.is_object())
    for (auto it = actions.begin(); it != actions.end(); ++it) by_day.insert_or_assign(it.key(), &it.value());
  std::vector<models::TimeseriesPoint> out;
  out.reserve(visits.size());
  for (auto it = visits.begin(); it != visits.end(); ++it) {
    models::TimeseriesPoint p;
    p.date = it.key();
    // A day whose value is not a non-negative integer counts as 0 rather than being dropped.
    p.visitors = whole_count(it.value()).value_or(0);
    if (auto a = by_day.find(it.key()); a != by_day.end()) p.pageviews = whole_count(*a->second).value_or(0);
    out.push_back(std::move(p));
  }
  // The sort compares the date texts, and stable_sort keeps equal dates in their received order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.date < b.date; });
  return out;
}

std::optional<models::CalendarDate> single_day(const models::DateRange& range, models::CalendarDate today) {
  using Kind = models::DateRange::Kind;
  if (range.kind == Kind::Today) return today;
  if (range.kind != Kind::Yesterday) return std::nullopt;
  long long y;
  unsigned m, d;
  // Going through a day count handles month and year boundaries, so the first of a month gives the
  // last day of the month before.
  numbers::civil_from_days(numbers::days_from_civil(today.year, today.month, today.day) - 1, y, m, d);
  return models::CalendarDate{static_cast<int>(y), m, d};
}

Json dated(Json series_answer, std::string_view day) {
  // Only an object with exactly one member, "value", holding a number is rewritten; {"value":42}
  // with day D becomes {"D":42}.
  if (!series_answer.is_object() || series_answer.size() != 1) return series_answer;
  auto it = series_answer.find("value");
  if (it == series_answer.end() || !it->is_number()) return series_answer;
  Json out = Json::object();
  out[std::string(day)] = std::move(*it);
  return out;
}

std::expected<models::AnalyticsSnapshot, ProviderError> MatomoProvider::fetch_snapshot(
    const HttpClient& client, const models::AnalyticsSite& site, const models::ProviderCredentials& creds,
    const models::DateRange& range, models::SnapshotDetail detail) const {
  // The same as fetch_snapshot_on, with today's local date supplied.
  return fetch_snapshot_on(client, site, creds, range, detail, models::local_today());
}

std::expected<models::AnalyticsSnapshot, ProviderError> MatomoProvider::fetch_snapshot_on(
    const HttpClient& client, const models::AnalyticsSite& site, const models::ProviderCredentials& creds,
    const models::DateRange& range, models::SnapshotDetail detail, models::CalendarDate today) const {
  auto instance = Instance::from_credentials(creds);
  if (!instance) return std::unexpected(instance.error());
  const std::string site_id = site_id_of(site.provider_site_id);
  auto requests = inner_requests(site_id, range, detail);
  auto answers = bulk(client, *instance, requests);
  if (!answers) return std::unexpected(answers.error());
  // For today and yesterday, Matomo's undated single-value series answers are rewritten so that
  // timeseries() sees day-keyed objects.
  if (auto day = single_day(range, today)) {
    (*answers)[2] = dated(std::move((*answers)[2]), day->to_string());
    (*answers)[3] = dated(std::move((*answers)[3]), day->to_string());
  }
  const auto& a = *answers;

  models::AnalyticsSnapshot snap;
  snap.site_id = site.id;
  snap.date_range = range;
  snap.detail = detail;
  // Unreadable totals fall back to an empty record, so the metrics become zeros instead of failing
  // the snapshot.
  Totals totals = read_totals(a[0]).value_or(Totals{});
  const std::uint64_t visits_total = totals.nb_visits.value_or(0);
  // When unique visitors are absent, the visit count stands in for them.
  snap.metrics.visitors = totals.nb_uniq_visitors ? *totals.nb_uniq_visitors : visits_total;
  snap.metrics.pageviews = totals.nb_actions.value_or(0);
  snap.metrics.bounce_rate = number(totals.bounce_rate ? &*totals.bounce_rate : nullptr);
  snap.metrics.avg_duration = number(totals.avg_time_on_site ? &*totals.avg_time_on_site : nullptr);
  // An infinite figure (a text past the floating-point range) cannot be stored.
  if (!std::isfinite(snap.metrics.bounce_rate)) snap.metrics.bounce_rate = 0;
  if (!std::isfinite(snap.metrics.avg_duration)) snap.metrics.avg_duration = 0;
  snap.metrics.visitors_online = live_visitors(a[1]);
  // Eight answers exist only for Full detail, as built by inner_requests.
  if (a.size() == 8) {
    snap.top_pages = ranked(&a[4], visits_total);
    snap.top_sources = ranked(&a[5], visits_total);
    snap.top_countries = ranked(&a[6], visits_total);
    snap.top_browsers = ranked(&a[7], visits_total);
  }
  snap.visitors_timeseries = timeseries(a[2], a[3]);
  snap.fetched_at = models::now_rfc3339();
  return snap;
}

}  // namespace glimmerdash::providers::matomo
