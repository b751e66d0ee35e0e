/*
 * Connects the dashboard to the Google Analytics Admin and Data APIs. discover_sites pages through
 * the account summaries, then looks up each property's web-stream domain on a bounded set of
 * worker threads. fetch_snapshot builds two to six report requests, sends them through run_reports
 * in batches, and maps the reports back by position into a snapshot. Every answer passes through
 * decode, which parses with repeated keys marked and then runs a strict reader, so a duplicate
 * listed key or a wrong type fails the whole call. Each public call fetches its own access token
 * first and passes it down to the helpers.
 */
#include "providers/ga4/ga4.hpp"

#include <cmath>
#include <deque>
#include <future>
#include <set>

#include "models/strict_json.hpp"
#include "providers/ga4/marked.hpp"
#include "providers/http/http.hpp"

namespace glimmerdash::providers::ga4 {

namespace {

namespace strict = models::strict;

// A single Authorization header; every Google request in this file is sent with it.
http::Pairs bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

// Adapts classify_error to the classifier signature that the HTTP helpers take.
http::Classifier google_classifier() { return [](int status, std::string_view body) { return classify_error(status, body); }; }

// Strict decoding of an answer; a failure is logged by the HTTP layer's helper
// and becomes InvalidResponse with the start of the body.
template <class T, class F>
std::expected<T, ProviderError> decode(const std::string& body, F reader) {
  // The parse keeps repeated keys under marked names, so the reader below can still detect
  // duplicates of the keys it lists.
  auto doc = marked::parse(body);
  if (!doc) return std::unexpected(http::decode_failure(doc.error(), body));
  // The reader's error string is its own message, such as a missing field or a duplicate field.
  std::expected<T, std::string> record = reader(*doc);
  if (!record) return std::unexpected(http::decode_failure(record.error(), body));
  return std::move(*record);
}

std::expected<std::optional<std::string>, std::string> optional_text(const Json& object, std::string_view key) {
  return strict::optional_string(object, key);
}

// A list that may be absent (empty) but not null or of another type.
std::expected<const Json*, std::string> optional_list(const Json& object, std::string_view key) {
  const Json* v = strict::find(object, key);
  // Callers test for this null pointer and skip their loop, so an absent list reads as no entries;
  // JSON null is not an array and fails the check below.
  if (v == nullptr) return nullptr;
  if (!v->is_array()) return std::unexpected(strict::invalid_type(key, "a sequence"));
  return v;
}

// One property as account summaries list it: its resource name, from which property_id_of keeps
// the part after the last slash, and an optional display name.
struct PropertySummary {
  std::string property;
  std::optional<std::string> display_name;
};

struct AccountSummaryPage {
  std::vector<PropertySummary> properties;  // of every account, in answer order
  // None or empty ends paging in discover_sites.
  std::optional<std::string> next_page_token;
};

// Flattens one page: the properties of all accounts are appended in answer order, and an account
// without propertySummaries adds nothing. Any malformed entry fails the whole page rather than
// being skipped.
std::expected<AccountSummaryPage, std::string> read_account_summary_page(const Json& doc) {
  if (!doc.is_object()) return std::unexpected(std::string("invalid type: expected an object"));
  // Duplicates are checked before reading, because the parser keeps the first value under the
  // plain key and only the marked key shows the repeat.
  if (auto twice = marked::repeated(doc, {"accountSummaries", "nextPageToken"})) return std::unexpected(*twice);
  AccountSummaryPage page;
  auto accounts = optional_list(doc, "accountSummaries");
  if (!accounts) return std::unexpected(accounts.error());
  if (*accounts != nullptr) {
    for (const Json& account : **accounts) {
      if (!account.is_object()) return std::unexpected(strict::invalid_type("accountSummaries", "a sequence of objects"));
      if (auto twice = marked::repeated(account, {"propertySummaries"})) return std::unexpected(*twice);
      auto props = optional_list(account, "propertySummaries");
      if (!props) return std::unexpected(props.error());
      if (*props == nullptr) continue;
      for (const Json& p : **props) {
        if (!p.is_object()) return std::unexpected(strict::invalid_type("propertySummaries", "a sequence of objects"));
        if (auto twice = marked::repeated(p, {"property", "displayName"})) return std::unexpected(*twice);
        const Json* prop = strict::find(p, "property");
        // property is required on every summary; displayName may be absent.
        if (prop == nullptr) return std::unexpected(strict::missing("property"));
        auto name = strict::as_string(*prop, "property");
        if (!name) return std::unexpected(name.error());
        auto display = optional_text(p, "displayName");
        if (!display) return std::unexpected(display.error());
        page.properties.push_back({std::move(*name), std::move(*display)});
      }
    }
  }
  auto next = optional_text(doc, "nextPageToken");
  if (!next) return std::unexpected(next.error());
  page.next_page_token = std::move(*next);
  return page;
}

// The default addresses of a property's streams, in answer order (streams
// without web data or address give none).
std::expected<std::vector<std::optional<std::string>>, std::string> read_stream_uris(const Json& doc) {
  if (!doc.is_object()) return std::unexpected(std::string("invalid type: expected an object"));
  if (auto twice = marked::repeated(doc, {"dataStreams"})) return std::unexpected(*twice);
  std::vector<std::optional<std::string>> uris;
  auto streams = optional_list(doc, "dataStreams");
  if (!streams) return std::unexpected(streams.error());
  if (*streams == nullptr) return uris;
  for (const Json& s : **streams) {
    if (!s.is_object()) return std::unexpected(strict::invalid_type("dataStreams", "a sequence of objects"));
    if (auto twice = marked::repeated(s, {"webStreamData"})) return std::unexpected(*twice);
    const Json* web = strict::find(s, "webStreamData");
    // An absent or null webStreamData still pushes an empty entry, so the result keeps one entry
    // per stream.
    if (web == nullptr || web->is_null()) {
      uris.emplace_back();
      continue;
    }
    if (!web->is_object()) return std::unexpected(strict::invalid_type("webStreamData", "an object"));
    if (auto twice = marked::repeated(*web, {"defaultUri"})) return std::unexpected(*twice);
    auto uri = optional_text(*web, "defaultUri");
    if (!uri) return std::unexpected(uri.error());
    // This entry is none when defaultUri is absent.
    uris.push_back(std::move(*uri));
  }
  return uris;
}

// Example: "properties/123" gives "123". A string with no slash is returned whole, and a trailing
// slash gives an empty id.
std::string property_id_of(const std::string& resource) {
  auto slash = resource.rfind('/');
  return slash == std::string::npos ? resource : resource.substr(slash + 1);
}

// A display name that trims to empty counts as missing. For example, id "123" with no usable name
// gives "GA4 property 123".
std::string property_name(const PropertySummary& p, const std::string& id) {
  if (p.display_name) {
    std::string_view trimmed = models::trim_unicode(*p.display_name);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return "GA4 property " + id;
}

// substr clamps to the string's length, so a prefix longer than s compares unequal instead of
// throwing.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

// Built once on first call and returned by reference. The single mode is the OAuth sign-in shown
// as Google.
const std::vector<models::CredentialMode>& Ga4Provider::credential_modes() const {
  static const std::vector<models::CredentialMode> modes{models::CredentialMode{
      "google", "Google",
      "Sign in with Google to list the GA4 properties you can read. Glimmerdash stores the connection locally and "
      "asks for read-only access.",
      {}, models::CredentialAuth::Oauth, true}};
  return modes;
}

std::expected<void, ProviderError> Ga4Provider::test_credentials(const HttpClient& client,
                                                                 const models::ProviderCredentials& creds) const {
  return test_login(client, creds);
}

std::optional<std::string> domain_of(std::string_view uri) {
  std::string_view s = models::trim_unicode(uri);
  while (starts_with(s, "https://")) s.remove_prefix(8);
  while (starts_with(s, "http://")) s.remove_prefix(7);
  // With no slash, find returns npos and substr keeps the whole rest.
  s = s.substr(0, s.find('/'));
  while (starts_with(s, "www.")) s.remove_prefix(4);
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

std::optional<std::string> property_domain(const HttpClient& client, const std::string& token,
                                           const std::string& property) {
  try {
    const std::string url = google_settings().endpoints.admin_api + "/v1beta/properties/" + property + "/dataStreams";
    // Only one page of up to 50 streams is read; no further page is requested.
    auto body = http::get_json_text_classified(client, url, bearer(token), {{"pageSize", "50"}}, google_classifier());
    // A transport error, an error status or a decode failure each give none rather than an error.
    if (!body) return std::nullopt;
    auto uris = decode<std::vector<std::optional<std::string>>>(*body, read_stream_uris);
    if (!uris) return std::nullopt;
    for (const auto& uri : *uris) {
      if (!uri) continue;
      // The first stream whose address yields a domain wins; streams without an address are
      // skipped.
      if (auto d = domain_of(*uri)) return d;
    }
  } catch (...) {
    // A look-up never fails discovery: the property keeps its name as domain.
  }
  return std::nullopt;
}

std::expected<Discovery, ProviderError> Ga4Provider::discover_sites(const HttpClient& client,
                                                                    const models::ProviderCredentials& creds) const {
  auto token = access_token(client, creds);
  if (!token) return std::unexpected(token.error());

  const std::string url = google_settings().endpoints.admin_api + "/v1beta/accountSummaries";
  std::vector<PropertySummary> properties;
  std::optional<std::string> page_token;
  std::set<std::string> seen_tokens;
  for (;;) {
    // The same page size goes with every request; only the pageToken changes between pages.
    http::Pairs query{{"pageSize", "200"}};
    if (page_token) query.emplace_back("pageToken", *page_token);
    auto body = http::get_json_text_classified(client, url, bearer(*token), query, google_classifier());
    if (!body) return std::unexpected(body.error());
    auto page = decode<AccountSummaryPage>(*body, read_account_summary_page);
    if (!page) return std::unexpected(page.error());
    for (auto& p : page->properties) properties.push_back(std::move(p));
    // An absent token and an empty token both end paging.
    if (!page->next_page_token || page->next_page_token->empty()) break;
    // An endpoint that hands back a token it gave before would page for ever.
    if (!seen_tokens.insert(*page->next_page_token).second)
      return std::unexpected(ProviderError::invalid_response("Google repeated an account summaries page token"));
    // Reached only with a token not seen before, so each loop turn asks for a new page.
    page_token = std::move(page->next_page_token);
  }

  // Look-ups start in list order and are taken in list order, at most
  // kLookupWindow started and not yet taken.
  Discovery result;
  // Each task copies the token string. client is captured by reference, which is valid because the
  // loop below takes every launched future before returning.
  const std::string& bearer_token = *token;
  // Futures in launch order; the front is always the next property to be turned into a site.
  std::deque<std::future<std::optional<std::string>>> window;
  // Index of the next property whose look-up has not been started.
  std::size_t next = 0;
  auto launch = [&](std::size_t i) {
    std::string id = property_id_of(properties[i].property);
    try {
      // std::async with launch::async throws system_error when no thread can be started.
      window.push_back(std::async(std::launch::async, [&client, bearer_token, id] {
        return property_domain(client, bearer_token, id);
      }));
    } catch (const std::system_error&) {
      // No thread to be had: look it up here instead.
      std::promise<std::optional<std::string>> done;
      // Runs in the calling thread and blocks the loop until this one look-up finishes.
      done.set_value(property_domain(client, bearer_token, id));
      window.push_back(done.get_future());
    }
  };
  // Example with kLookupWindow 6 and 10 properties: the first turn launches 0 to 5 and waits on 0.
  // Each later turn tops the window back up to six before waiting on the front, so sites come out
  // in list order even when later look-ups finish first. With no properties, nothing is launched
  // and the result has no sites.
  for (std::size_t taken = 0; taken < properties.size(); ++taken) {
    while (next < properties.size() && window.size() < kLookupWindow) launch(next++);
    // Blocks until this property's look-up is done; property_domain catches its own exceptions.
    std::optional<std::string> domain = window.front().get();
    window.pop_front();
    const PropertySummary& p = properties[taken];
    std::string id = property_id_of(p.property);
    std::string name = property_name(p, id);
    // When no domain was found, the display name (or the fallback name) stands in as the domain.
    std::string site_domain = domain ? *domain : name;
    result.sites.push_back(models::DiscoveredSite{std::move(id), std::move(name), std::move(site_domain)});
  }
  return result;
}

std::expected<std::uint32_t, ProviderError> Ga4Provider::realtime(const HttpClient& client, const std::string& token,
                                                                  const std::string& property) {
  const std::string url = google_settings().endpoints.data_api + "/properties/" + property + ":runRealtimeReport";
  auto body = http::post_json_text_classified(client, url, bearer(token), realtime_request(), google_classifier());
  if (!body) return std::unexpected(body.error());
  auto report = decode<Report>(*body, read_report);
  if (!report) return std::unexpected(report.error());
  // A report with no rows counts as zero online.
  if (report->rows.empty()) return 0u;
  // Reads the first metric of the first row; a missing cell or unreadable text gives 0 through
  // read_count, and the count is capped at 2^32 - 1.
  return saturate_u32(read_count(cell_at(report->rows.front().metric_values, 0)));
}

std::expected<std::vector<Report>, ProviderError> Ga4Provider::run_reports(const HttpClient& client,
                                                                          const std::string& token,
                                                                          const std::string& property,
                                                                          const std::vector<Json>& requests) {
  const std::string url = google_settings().endpoints.data_api + "/properties/" + property + ":batchRunReports";
  std::vector<Report> reports;
  // Example: 6 requests with kBatchSize 5 give the chunks [0,5) and [5,6), sent one after another.
  // An empty list sends nothing and returns no reports.
  for (std::size_t start = 0; start < requests.size(); start += kBatchSize) {
    std::size_t end = std::min(requests.size(), start + kBatchSize);
    std::vector<Json> chunk(requests.begin() + static_cast<std::ptrdiff_t>(start),
                            requests.begin() + static_cast<std::ptrdiff_t>(end));
    auto body = http::post_json_text_classified(client, url, bearer(token), batch_request(chunk), google_classifier());
    // The first failing batch ends the call, and reports from earlier batches are dropped.
    if (!body) return std::unexpected(body.error());
    auto batch = decode<BatchResponse>(*body, read_batch_response);
    if (!batch) return std::unexpected(batch.error());
    // This count check lets callers index the result by request position, as fetch_snapshot does.
    if (batch->reports.size() != chunk.size())
      return std::unexpected(ProviderError::invalid_response("asked Google for " + std::to_string(chunk.size()) +
                                                             " reports and got " +
                                                             std::to_string(batch->reports.size())));
    for (auto& r : batch->reports) reports.push_back(std::move(r));
  }
  return reports;
}

std::expected<models::AnalyticsSnapshot, ProviderError> Ga4Provider::fetch_snapshot(
    const HttpClient& client, const models::AnalyticsSite& site, const models::ProviderCredentials& creds,
    const models::DateRange& range, models::SnapshotDetail detail) const {
  auto token = access_token(client, creds);
  if (!token) return std::unexpected(token.error());

  std::vector<Json> requests;
  // Totals: no dimension and a limit of 1, so only the first row is used.
  requests.push_back(report_request(range, {"activeUsers", "screenPageViews", "bounceRate", "averageSessionDuration"},
                                    std::nullopt, std::nullopt, 1));
  // Daily series: up to 400 rows by date ascending; timeseries sorts again and drops malformed
  // dates.
  requests.push_back(report_request(range, {"activeUsers", "screenPageViews"}, "date", by_date_asc(), 400));
  // Full adds four top-five lists, so indexes 2 to 5 exist only when Full, matching the check
  // further down.
  if (detail == models::SnapshotDetail::Full) {
    requests.push_back(report_request(range, {"screenPageViews"}, "pagePath", by_metric_desc("screenPageViews"), 5));
    requests.push_back(report_request(range, {"activeUsers"}, "sessionSource", by_metric_desc("activeUsers"), 5));
    requests.push_back(report_request(range, {"activeUsers"}, "country", by_metric_desc("activeUsers"), 5));
    requests.push_back(report_request(range, {"activeUsers"}, "browser", by_metric_desc("activeUsers"), 5));
  }
  auto reports = run_reports(client, *token, site.provider_site_id, requests);
  if (!reports) return std::unexpected(reports.error());

  models::AnalyticsSnapshot snap;
  // Index 0 and index 1 always exist, because run_reports returns one report per request and at
  // least two requests were built.
  const Report& totals = (*reports)[0];
  if (!totals.rows.empty()) {
    const auto& m = totals.rows.front().metric_values;
    snap.metrics.visitors = read_count(cell_at(m, 0));
    snap.metrics.pageviews = read_count(cell_at(m, 1));
    // bounceRate is scaled from a fraction to a percentage; for example, "0.42" gives 42.
    snap.metrics.bounce_rate = read_decimal(cell_at(m, 2)) * 100.0;
    snap.metrics.avg_duration = read_decimal(cell_at(m, 3));
    // Infinity or NaN would not survive the stored JSON form.
    if (!std::isfinite(snap.metrics.bounce_rate)) snap.metrics.bounce_rate = 0;
    if (!std::isfinite(snap.metrics.avg_duration)) snap.metrics.avg_duration = 0;
  }
  // Visitors online are fetched only for the Today period, and a failure there fails the whole
  // snapshot.
  if (range.kind == models::DateRange::Kind::Today) {
    auto online = realtime(client, *token, site.provider_site_id);
    if (!online) return std::unexpected(online.error());
    snap.metrics.visitors_online = *online;
  }
  if (detail == models::SnapshotDetail::Full) {
    // Pages are measured against total pageviews; the other lists are measured against total
    // visitors.
    snap.top_pages = ranked((*reports)[2], snap.metrics.pageviews);
    snap.top_sources = ranked((*reports)[3], snap.metrics.visitors);
    snap.top_countries = ranked((*reports)[4], snap.metrics.visitors);
    snap.top_browsers = ranked((*reports)[5], snap.metrics.visitors);
  }
  snap.visitors_timeseries = timeseries((*reports)[1]);
  snap.site_id = site.id;
  snap.fetched_at = models::now_rfc3339();
  snap.date_range = range;
  snap.detail = detail;
  return snap;
}

std::expected<std::optional<std::uint32_t>, ProviderError> Ga4Provider::fetch_visitors_online(
    const HttpClient& client, const models::AnalyticsSite& site, const models::ProviderCredentials& creds) const {
  auto token = access_token(client, creds);
  if (!token) return std::unexpected(token.error());
  auto count = realtime(client, *token, site.provider_site_id);
  if (!count) return std::unexpected(count.error());
  // On success this always holds a count; the empty optional is never returned here.
  return std::optional<std::uint32_t>(*count);
}

std::string Ga4Provider::deep_link(const models::AnalyticsSite& site) const {
  // Example: provider_site_id "123" gives the web_ui base followed by
  // "/analytics/web/#/p123/reports/intelligenthome".
  return google_settings().endpoints.web_ui + "/analytics/web/#/p" + site.provider_site_id + "/reports/intelligenthome";
}

}  // namespace glimmerdash::providers::ga4
