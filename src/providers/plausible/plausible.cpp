/*
 * Fetches one site's statistics from Plausible through blocking requests to two endpoints: the v2
 * query endpoint, posted a JSON body from query_body for totals, daily series and top-five lists,
 * and the v1 realtime endpoint for visitors online. Every request goes through query or realtime,
 * which turn transport failures, undecodable bodies and the service's error text into
 * ProviderError, with plan refusals read as plan_required. fetch_snapshot picks the requests by
 * detail level and period, and it stops at the first failure. The origin lives in a mutex-guarded
 * global that tests may replace, and every URL reads it afresh.
 */
#include "providers/plausible/plausible.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "log/log.hpp"
#include "providers/http/http.hpp"
#include "providers/text.hpp"

namespace glimmerdash::providers::plausible {
namespace {

// Guards g_endpoints, so a request never sees a half-written origin while
// set_endpoints_for_testing swaps it.
std::mutex g_endpoints_mutex;
Endpoints g_endpoints;

// MetricSet reads values by position, so each list must be the exact metric list of the request
// whose row it reads; fill_aggregate is always handed the list its query used.
const std::vector<std::string> kFullAggregate = {"visitors", "pageviews", "bounce_rate", "visit_duration"};
const std::vector<std::string> kOverviewAggregate = {"visitors", "pageviews"};
const std::vector<std::string> kSeriesMetrics = {"visitors", "pageviews"};
const std::vector<std::string> kTopMetrics = {"visitors", "percentage"};

// Plain substring search: callers lower-case the text first, so the words must be written in lower
// case.
bool contains_any(const std::string& text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != std::string::npos; });
}

// Floors to whole days since the epoch, which system_clock counts in UTC, then splits the result
// into year, month and day, so the local time zone plays no part.
models::CalendarDate utc_date(std::chrono::system_clock::time_point t) {
  auto days = std::chrono::floor<std::chrono::days>(t);
  std::chrono::year_month_day ymd{days};
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day())};
}

// The site id a fetch asks for: the stored id, else the domain, both trimmed.
std::expected<std::string, ProviderError> fetch_site_id(const models::AnalyticsSite& site) {
  auto id = models::trim_unicode(site.provider_site_id);
  if (id.empty()) id = models::trim_unicode(site.domain);
  // A blank stored id together with a blank domain fails as a missing site_id before any request
  // is sent.
  if (id.empty()) return std::unexpected(ProviderError::missing_field("site_id"));
  return std::string(id);
}

std::string api_url(std::string_view path) { return endpoints().origin + std::string(path); }

// One query of the Stats API: its rows, or the mapped error.
std::expected<std::vector<QueryRow>, ProviderError> query(const HttpClient& client, std::string_view api_key,
                                                          const Json& body) {
  auto text = http::post_json_text_classified(client, api_url(kQueryPath), auth_headers(api_key), body,
                                              http::no_classifier());
  // The shared http layer reports transport and status failures as ProviderError;
  // classify_http_error turns an InvalidResponse mentioning 402 into the plan error and passes the
  // others through.
  if (!text) return std::unexpected(classify_http_error(std::move(text.error())));
  auto outcome = read_query_outcome(*text);
  if (!outcome) {
    // The plan rule reads a decode failure as its detail read when it quoted
    // the body's first 120 characters; the detail now gives only the body's
    // size, whose digits must not decide.
    auto failure = http::decode_failure(outcome.error(), *text);
    // The reader's message and the body's first 120 characters are both searched for "402"; a hit
    // in either gives the plan error, and otherwise the decode failure built above is returned.
    if (outcome.error().find("402") != std::string::npos ||
        http::first_chars(*text, 120).find("402") != std::string_view::npos)
      return std::unexpected(ProviderError::plan_required(kPlanText));
    return std::unexpected(std::move(failure));
  }
  // A decoded answer holds either rows or the service's error text; the text goes to
  // classify_api_error.
  if (outcome->response) return std::move(outcome->response->results);
  return std::unexpected(classify_api_error(outcome->api_error->error));
}

// Totals for the period come from one ungrouped query whose first row holds the metrics; an answer
// with no rows gives an empty optional rather than an error, and any later rows are ignored.
std::expected<std::optional<QueryRow>, ProviderError> aggregate(const HttpClient& client, std::string_view api_key,
                                                                std::string_view site_id,
                                                                const std::vector<std::string>& metrics,
                                                                const Json& period) {
  auto rows = query(client, api_key, query_body(site_id, {metrics, {}, false}, period));
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<QueryRow>{};
  return std::optional<QueryRow>(std::move(rows->front()));
}

std::expected<std::vector<models::TimeseriesPoint>, ProviderError> series(const HttpClient& client,
                                                                         std::string_view api_key,
                                                                         std::string_view site_id,
                                                                         const Json& period) {
  auto rows = query(client, api_key, query_body(site_id, {kSeriesMetrics, {"time:day"}, false}, period));
  if (!rows) return std::unexpected(rows.error());
  return parse_series(*rows);
}

std::expected<std::vector<models::RankedItem>, ProviderError> ranked(const HttpClient& client,
                                                                    std::string_view api_key,
                                                                    std::string_view site_id,
                                                                    const Json& period, const char* dimension_name) {
  // top_list adds a descending visitors order and a limit of 5, so each list holds at most five
  // entries.
  auto rows = query(client, api_key, query_body(site_id, {kTopMetrics, {dimension_name}, true}, period));
  if (!rows) return std::unexpected(rows.error());
  return parse_ranked(*rows);
}

std::expected<std::uint32_t, ProviderError> realtime(const HttpClient& client, std::string_view api_key,
                                                     std::string_view site_id) {
  // GET with site_id as a query parameter; when the body is not a visitor count, the error reports
  // only the body's size.
  auto text = http::get_text_with_headers(client, api_url(kRealtimePath), auth_headers(api_key),
                                          {{"site_id", std::string(site_id)}});
  if (!text) return std::unexpected(classify_http_error(std::move(text.error())));
  auto visitors = parse_realtime(*text);
  if (!visitors)
    return std::unexpected(ProviderError::invalid_response(
        "expected a visitor count from the realtime endpoint, got: " + http::body_size_note(*text)));
  return *visitors;
}

// Checks a login by asking for realtime visitors and discarding the count, so success means the
// service accepted the key and domain. api_key is checked before site_id, so a login missing both
// reports api_key.
std::expected<void, ProviderError> verify_site(const HttpClient& client, const models::ProviderCredentials& creds) {
  auto api_key = creds.require("api_key");
  if (!api_key) return std::unexpected(api_key.error());
  auto site_id = creds.require("site_id");
  if (!site_id) return std::unexpected(site_id.error());
  auto visitors = realtime(client, *api_key, models::trim_unicode(*site_id));
  if (!visitors) return std::unexpected(visitors.error());
  return {};
}

// With no row, metrics keep the values they already had.
void fill_aggregate(models::CoreMetrics& metrics, const std::optional<QueryRow>& row,
                    const std::vector<std::string>& names) {
  if (!row) return;
  // MetricSet holds references to names and row->metrics, which both outlive m because the caller
  // owns them for the whole call.
  MetricSet m(names, row->metrics);
  // count drops the fraction and maps negatives and NaN to 0, so a missing or unreadable value
  // gives 0.
  metrics.visitors = count(m.read("visitors").value_or(0));
  metrics.pageviews = count(m.read("pageviews").value_or(0));
  // The overview's metric list has neither, so both stay 0 there.
  metrics.bounce_rate = m.read("bounce_rate").value_or(0);
  metrics.avg_duration = m.read("visit_duration").value_or(0);
}

// Sends seven requests in a row: totals, daily series, four top lists and realtime. The first
// failure returns at once with s partly filled, and fetch_snapshot then discards s.
std::expected<void, ProviderError> full_snapshot(const HttpClient& client, std::string_view key,
                                                 std::string_view site_id, const Json& period,
                                                 models::AnalyticsSnapshot& s) {
  auto totals = aggregate(client, key, site_id, kFullAggregate, period);
  if (!totals) return std::unexpected(totals.error());
  fill_aggregate(s.metrics, *totals, kFullAggregate);
  auto points = series(client, key, site_id, period);
  if (!points) return std::unexpected(points.error());
  s.visitors_timeseries = std::move(*points);
  // Pairs each top-list dimension with the snapshot field it fills; the loop below sends the four
  // requests in this order.
  struct List {
    const char* dimension;
    std::vector<models::RankedItem>* items;
  } lists[] = {{"event:page", &s.top_pages},
               {"visit:source", &s.top_sources},
               {"visit:country_name", &s.top_countries},
               {"visit:browser", &s.top_browsers}};
  for (auto& list : lists) {
    auto items = ranked(client, key, site_id, period, list.dimension);
    if (!items) return std::unexpected(items.error());
    *list.items = std::move(*items);
  }
  auto online = realtime(client, key, site_id);
  if (!online) return std::unexpected(online.error());
  s.metrics.visitors_online = *online;
  return {};
}

// Today gives totals plus visitors online, yesterday and custom ranges give totals only, and the
// 7- and 30-day periods give only the daily series, which leaves the totals untouched.
std::expected<void, ProviderError> overview_snapshot(const HttpClient& client, std::string_view key,
                                                     std::string_view site_id, const models::DateRange& range,
                                                     const Json& period, models::AnalyticsSnapshot& s) {
  using K = models::DateRange::Kind;
  switch (range.kind) {
    case K::Today: {
      auto totals = aggregate(client, key, site_id, kOverviewAggregate, period);
      if (!totals) return std::unexpected(totals.error());
      fill_aggregate(s.metrics, *totals, kOverviewAggregate);
      auto online = realtime(client, key, site_id);
      if (!online) return std::unexpected(online.error());
      s.metrics.visitors_online = *online;
      return {};
    }
    case K::Yesterday:
    case K::Custom: {
      auto totals = aggregate(client, key, site_id, kOverviewAggregate, period);
      if (!totals) return std::unexpected(totals.error());
      fill_aggregate(s.metrics, *totals, kOverviewAggregate);
      return {};
    }
    case K::Last7Days:
    case K::Last30Days: {
      auto points = series(client, key, site_id, period);
      if (!points) return std::unexpected(points.error());
      s.visitors_timeseries = std::move(*points);
      return {};
    }
  }
  return {};
}

}  // namespace

// Returns a copy taken under the lock, so a caller's origin stays fixed even if tests change it
// afterwards.
Endpoints endpoints() {
  std::lock_guard lock(g_endpoints_mutex);
  return g_endpoints;
}

void set_endpoints_for_testing(Endpoints endpoints) {
  std::lock_guard lock(g_endpoints_mutex);
  g_endpoints = std::move(endpoints);
}

// Json is ordered_json, which keeps insertion order, so the order of these assignments is the
// order on the wire. A top list gives
// {"date_range":"7d","dimensions":["visit:source"],"metrics":["visitors","percentage"],"order_by":[["visitors","desc"]],"pagination":{"limit":5},"site_id":"example.com"},
// and "dimensions" is left out when empty.
Json query_body(std::string_view site_id, const Query& q, const Json& date_range) {
  // Keys in alphabetical order, as the service's examples and our tests expect.
  Json body = Json::object();
  body["date_range"] = date_range;
  if (!q.dimensions.empty()) body["dimensions"] = q.dimensions;
  body["metrics"] = q.metrics;
  if (q.top_list) {
    body["order_by"] = Json::array({Json::array({"visitors", "desc"})});
    body["pagination"] = Json::object({{"limit", 5u}});
  }
  body["site_id"] = std::string(site_id);
  return body;
}

http::Pairs auth_headers(std::string_view api_key) {
  return {{"Authorization", "Bearer " + std::string(models::trim_unicode(api_key))}};
}

// Today, 7d and 30d map to the service's named periods, while yesterday and custom ranges become a
// two-date array. For yesterday both ends hold the same UTC date, so shortly after midnight UTC it
// is the day just ended in UTC, whatever the local zone.
Json date_range_param(const models::DateRange& range, std::chrono::system_clock::time_point now) {
  using K = models::DateRange::Kind;
  switch (range.kind) {
    case K::Today: return "day";
    case K::Yesterday: {
      auto d = utc_date(now - std::chrono::days(1)).to_string();
      return Json::array({d, d});
    }
    case K::Last7Days: return "7d";
    case K::Last30Days: return "30d";
    case K::Custom: return Json::array({range.window.start.to_string(), range.window.end.to_string()});
  }
  return "day";
}

// Matching ignores ASCII case through lower_for_match. Plan words are checked first, so
// "Unauthorized: upgrade your plan" gives plan_required and is logged with its original casing.
// Text matching neither group becomes invalid_response.
ProviderError classify_api_error(std::string_view text) {
  auto l = lower_for_match(text);
  if (contains_any(l, {"upgrade", "plan", "subscription"})) {
    log::warn(kLogTarget, "Plausible refused the request: " + std::string(text));
    return ProviderError::plan_required(kPlanText);
  }
  if (contains_any(l, {"unauthorized", "authentication", "invalid api key"})) return ProviderError::unauthorized();
  return ProviderError::invalid_response(std::string(text));
}

// Only an InvalidResponse whose text contains "402" is rewritten; every other kind passes through
// unchanged, even one that mentions 402.
ProviderError classify_http_error(ProviderError error) {
  if (error.kind == ProviderError::Kind::InvalidResponse && error.text.find("402") != std::string::npos)
    return ProviderError::plan_required(kPlanText);
  return error;
}

const std::vector<models::CredentialMode>& PlausibleProvider::credential_modes() const {
  // A function-local static is initialised once, on the first call, and the language makes that
  // initialisation thread-safe, so the returned reference stays valid for the program's life.
  static const std::vector<models::CredentialMode> modes = {{
      "api_key",
      "API key",
      "Plausible cannot list your sites outside Enterprise, so add one site at a time with its domain. The Stats "
      "API requires a Business plan or above.",
      {
          {"api_key", "API key", true, "Plausible → Settings → API keys → New API key. Needs a Business plan or above."},
          {"site_id", "Domain", false,
           "The domain exactly as Plausible lists it, e.g. example.com (the name shown at the top of the site's "
           "dashboard). Plausible identifies sites by domain."},
      },
      models::CredentialAuth::Fields,
      false,
  }};
  return modes;
}

std::expected<void, ProviderError> PlausibleProvider::test_credentials(const HttpClient& client,
                                                                       const models::ProviderCredentials& creds) const {
  return verify_site(client, creds);
}

// Discovery verifies the login and returns the trimmed domain as the only site, using it in all
// three fields.
std::expected<Discovery, ProviderError> PlausibleProvider::discover_sites(
    const HttpClient& client, const models::ProviderCredentials& creds) const {
  auto site_id = creds.require("site_id");
  if (!site_id) return std::unexpected(site_id.error());
  std::string d(models::trim_unicode(*site_id));
  if (auto verified = verify_site(client, creds); !verified) return std::unexpected(verified.error());
  Discovery discovery;
  discovery.sites.push_back({d, d, d});
  return discovery;
}

std::expected<models::AnalyticsSnapshot, ProviderError> PlausibleProvider::fetch_snapshot(
    const HttpClient& client, const models::AnalyticsSite& site, const models::ProviderCredentials& creds,
    const models::DateRange& range, models::SnapshotDetail detail) const {
  auto api_key = creds.require("api_key");
  if (!api_key) return std::unexpected(api_key.error());
  auto site_id = fetch_site_id(site);
  if (!site_id) return std::unexpected(site_id.error());
  // now is read once, so every request of this snapshot uses the same period even across midnight.
  Json period = date_range_param(range, std::chrono::system_clock::now());

  models::AnalyticsSnapshot s;
  s.site_id = site.id;
  s.date_range = range;
  s.detail = detail;
  // On failure the partly filled s is dropped, and fetched_at is set only after every request has
  // succeeded.
  auto done = detail == models::SnapshotDetail::Full
                  ? full_snapshot(client, *api_key, *site_id, period, s)
                  : overview_snapshot(client, *api_key, *site_id, range, period, s);
  if (!done) return std::unexpected(done.error());
  s.fetched_at = models::now_rfc3339();
  return s;
}

std::expected<std::optional<std::uint32_t>, ProviderError> PlausibleProvider::fetch_visitors_online(
    const HttpClient& client, const models::AnalyticsSite& site, const models::ProviderCredentials& creds) const {
  auto api_key = creds.require("api_key");
  if (!api_key) return std::unexpected(api_key.error());
  auto site_id = fetch_site_id(site);
  if (!site_id) return std::unexpected(site_id.error());
  auto visitors = realtime(client, *api_key, *site_id);
  if (!visitors) return std::unexpected(visitors.error());
  // This connector never returns an empty optional on success.
  return std::optional<std::uint32_t>(*visitors);
}

// Builds the link from site.domain, not provider_site_id. "example.com" stays as it is because
// dots are unreserved, while a "/" would become %2F and so stay within one path segment.
std::string PlausibleProvider::deep_link(const models::AnalyticsSite& site) const {
  return endpoints().origin + "/" + percent_encode(site.domain);
}

}  // namespace glimmerdash::providers::plausible
