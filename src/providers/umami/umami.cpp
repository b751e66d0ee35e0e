// The Umami connector's operations: sessions, sites, visitors online and
// snapshots.
#include "providers/umami/umami.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "log/log.hpp"

namespace glimmerdash::providers::umami {

namespace {

// Log target for this connector's own warnings.
constexpr const char* kTarget = "glimmerdash_lib::providers::umami";
// Log target used for the warning about an unreadable login answer.
constexpr const char* kHttpTarget = "glimmerdash_lib::providers::http";
// A server that pages its website list past this many pages is cut off here.
constexpr std::uint64_t kMaxWebsitePages = 100;

// starts_with and ends_with compare exact bytes; letter case matters.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Trims with models::trim_unicode and returns an owned copy.
std::string trimmed(std::string_view s) { return std::string(models::trim_unicode(s)); }

// The login answer carries the session token: no part of it enters the
// error's detail or the log.
ProviderError login_decode_failure(std::string_view message) {
  // The JSON reader quotes the text it last read; that may be part of the token.
  if (auto cut = message.find("; last read:"); cut != std::string_view::npos) message = message.substr(0, cut);
  // The note tells whoever reads the error why the body is missing from it.
  std::string detail = std::string(message) + " (body withheld: the login answer may carry a token)";
  // Only the cut message is logged, never the answer's text.
  log::warn(kHttpTarget, "could not read a provider response: " + detail);
  return ProviderError::invalid_response(std::move(detail));
}

// A server that wants a second factor answers the password with a partial
// token and this flag instead of a session token.
bool asks_second_factor(const Json& login_answer) {
  // Only a boolean true counts. A text "true" or a missing flag means no second factor is asked
  // for.
  if (!login_answer.is_object()) return false;
  auto flag = login_answer.find("requiresTwoFactor");
  return flag != login_answer.end() && flag->is_boolean() && flag->get<bool>();
}

}  // namespace

// ---- identity -------------------------------------------------------------------

const std::vector<models::CredentialMode>& UmamiProvider::credential_modes() const {
  // Built on the first call and shared by every later call.
  static const std::vector<models::CredentialMode> modes{models::CredentialMode{
      "self_hosted",
      "Self-hosted",
      "Connect your own Umami instance with its server URL and login.",
      {
          {"base_url", "Server URL", false, "e.g. https://umami.example.com"},
          {"username", "Username", false, "Your login on that Umami instance."},
          {"password", "Password", true, "Exchanged for a token on each session. Stored encrypted on this computer."},
      },
      models::CredentialAuth::Fields,
      true,
  }};
  return modes;
}

// ---- sessions -------------------------------------------------------------------

std::expected<AuthMode, ProviderError> UmamiProvider::auth_mode(const models::ProviderCredentials& creds) {
  // A non-blank api_key chooses the cloud and wins over a base_url. Otherwise a non-blank base_url
  // needs both username and password, and any error from require is passed on. With neither, the
  // missing api_key is reported.
  if (auto key = creds.get("api_key"); key && !models::is_blank(*key)) return AuthMode::Cloud;
  if (auto base = creds.get("base_url"); base && !models::is_blank(*base)) {
    if (auto u = creds.require("username"); !u) return std::unexpected(u.error());
    if (auto p = creds.require("password"); !p) return std::unexpected(p.error());
    return AuthMode::SelfHosted;
  }
  return std::unexpected(ProviderError::missing_field("api_key"));
}

Session cloud_session(std::string_view cloud_api, std::string_view api_key) {
  // The key is trimmed and sent in two headers. Trailing slashes come off the cloud address, so
  // "…/" does not give "…//v1".
  std::string key = trimmed(api_key);
  std::string base(cloud_api);
  while (ends_with(base, "/")) base.pop_back();
  return Session{base + "/v1",
                 {{"x-umami-api-key", key}, {"Authorization", "Bearer " + key}, {"Accept", "application/json"}}};
}

std::string self_hosted_base(std::string_view server_address) {
  std::string s = trimmed(server_address);
  while (ends_with(s, "/")) s.pop_back();
  if (!starts_with(s, "http://") && !starts_with(s, "https://")) s = "https://" + s;
  while (ends_with(s, "/api")) s.resize(s.size() - 4);
  while (ends_with(s, "/")) s.pop_back();
  return s + "/api";
}

std::expected<Session, ProviderError> UmamiProvider::session(const HttpClient& client,
                                                             const models::ProviderCredentials& creds) const {
  // Every call checks the credentials again. The self-hosted mode also logs in again, so each
  // operation starts with a fresh token.
  auto mode = auth_mode(creds);
  if (!mode) return std::unexpected(mode.error());
  // The cloud needs no request: the key itself is the session.
  if (*mode == AuthMode::Cloud) return cloud_session(endpoints_.cloud_api, *creds.get("api_key"));

  std::string base = self_hosted_base(*creds.get("base_url"));
  Json body = Json::object();
  // The password is sent exactly as entered, while the username is trimmed.
  body["password"] = *creds.get("password");
  body["username"] = trimmed(*creds.get("username"));
  auto text = http::post_json_text_classified(client, base + "/auth/login", {{"Accept", "application/json"}},
                                              body, http::no_classifier());
  if (!text) return std::unexpected(text.error());
  // Parsed with marks, so read_login can refuse a repeated token.
  auto value = parse_marked(*text);
  if (!value) return std::unexpected(login_decode_failure(value.error()));
  auto token = read_login(*value);
  // The second-factor flag is consulted only when no usable token was read. An answer that carries
  // both a token and the flag still signs in with the token.
  if (!token && asks_second_factor(*value))
    return std::unexpected(ProviderError::unauthorized(
        "This Umami account uses two-factor sign-in, which Glimmerdash cannot complete. Use an Umami account "
        "without two-factor sign-in."));
  if (!token) return std::unexpected(login_decode_failure(token.error()));
  // A blank token would only fail later requests, so it is refused here.
  if (models::is_blank(*token))
    return std::unexpected(ProviderError::invalid_response("the Umami server returned an empty login token"));
  return Session{std::move(base), {{"Authorization", "Bearer " + *token}, {"Accept", "application/json"}}};
}

// ---- the request shape ----------------------------------------------------------

ProviderError decode_error(std::string_view path, std::string_view message, std::string_view body) {
  // The message starts with the path, so it names the endpoint whose answer could not be read. It
  // is followed by the reader's message and http::body_size_note(body).
  return ProviderError::invalid_response(std::string(path) + ": " + std::string(message) + " " +
                                         http::body_size_note(body));
}

std::expected<std::string, ProviderError> get_body(const HttpClient& client, const Session& session,
                                                   std::string_view path, const http::Pairs& query) {
  // session.base already ends in "/api" or "/v1", so path starts with a slash.
  return http::get_text_with_headers(client, session.base + std::string(path), session.headers, query);
}

std::expected<WebsitesPage, ProviderError> Session::websites(const HttpClient& client,
                                                             const http::Pairs& query) const {
  // Each Session request pairs a path with the reader that turns its answer into a record.
  return get<WebsitesPage>(client, "/websites", query, read_websites);
}

std::expected<std::optional<std::uint32_t>, ProviderError> Session::active(const HttpClient& client,
                                                                          std::string_view website_id) const {
  // The count of visitors online takes no time window.
  return get<std::optional<std::uint32_t>>(client, "/websites/" + std::string(website_id) + "/active", {},
                                           read_active);
}

std::expected<StatsResponse, ProviderError> Session::stats(const HttpClient& client, std::string_view website_id,
                                                           std::int64_t start, std::int64_t end) const {
  return get<StatsResponse>(client, "/websites/" + std::string(website_id) + "/stats", window_query(start, end),
                            read_stats);
}

std::expected<PageviewsResponse, ProviderError> Session::pageviews(const HttpClient& client,
                                                                   std::string_view website_id,
                                                                   std::int64_t start, std::int64_t end,
                                                                   const std::optional<std::string>& zone) const {
  auto query = window_query(start, end);
  // Asks for one point per day, which timeseries then groups into daily sums.
  query.emplace_back("unit", "day");
  // Without it the server counts its own days, not the ones the window spans.
  if (zone) query.emplace_back("timezone", *zone);
  return get<PageviewsResponse>(client, "/websites/" + std::string(website_id) + "/pageviews", query,
                                read_pageviews);
}

std::expected<std::vector<models::RankedItem>, ProviderError> Session::metrics(const HttpClient& client,
                                                                               std::string_view website_id,
                                                                               std::string_view type,
                                                                               std::int64_t start,
                                                                               std::int64_t end) const {
  auto query = window_query(start, end);
  query.emplace_back("type", std::string(type));
  // Asks the server for five rows, the same number that ranked keeps.
  query.emplace_back("limit", "5");
  auto points =
      get<std::vector<Point>>(client, "/websites/" + std::string(website_id) + "/metrics", query, read_metrics);
  if (!points) return std::unexpected(points.error());
  // Names are trimmed and rows without a usable count are dropped, so fewer than five may remain.
  return ranked(*points);
}

std::expected<std::vector<models::RankedItem>, ProviderError> Session::top_pages(const HttpClient& client,
                                                                                 std::string_view website_id,
                                                                                 std::int64_t start,
                                                                                 std::int64_t end) const {
  // Older servers know only "url"; they refuse "path" with a client error.
  std::optional<ProviderError> rejection;
  // "path" is tried first and "url" second, and the first success is returned. Errors of any kind
  // other than InvalidResponse are returned at once. An InvalidResponse is logged and the next
  // type is tried. When both fail, the error for "url" is returned. rejection is set on every pass
  // that reaches the end of the loop body, so it holds a value after the loop.
  for (const char* type : {"path", "url"}) {
    auto items = metrics(client, website_id, type, start, end);
    if (items) return items;
    if (items.error().kind != ProviderError::Kind::InvalidResponse) return items;
    log::warn(kTarget, std::string("Umami rejected metrics type '") + type + "': " + items.error().message());
    rejection = items.error();
  }
  return std::unexpected(*rejection);
}

// ---- operations -----------------------------------------------------------------

std::expected<void, ProviderError> UmamiProvider::test_credentials(const HttpClient& client,
                                                                   const models::ProviderCredentials& creds) const {
  // A session plus one website-list request proves the credentials. The list itself is discarded.
  auto s = session(client, creds);
  if (!s) return std::unexpected(s.error());
  auto list = s->websites(client, {{"includeTeams", "1"}});
  if (!list) return std::unexpected(list.error());
  return {};
}

std::expected<Discovery, ProviderError> UmamiProvider::discover_sites(const HttpClient& client,
                                                                     const models::ProviderCredentials& creds) const {
  auto s = session(client, creds);
  if (!s) return std::unexpected(s.error());
  // The first request carries no "page", so servers that do not page answer it the same way.
  auto first = s->websites(client, {{"includeTeams", "1"}});
  if (!first) return std::unexpected(first.error());
  std::vector<Website> all = std::move(first->websites);
  // A wrapped answer names the total; ask for further pages until it is
  // reached. A server that ignores "page" answers the same page again: a page
  // with nothing new ends the paging, and a site of an earlier page is not
  // offered twice.
  const auto total = first->count;
  std::unordered_set<std::string> seen;
  for (const auto& w : all) seen.insert(w.id);
  // An empty first page stops the paging before it starts.
  bool last_page_added = !all.empty();
  // Example: total 25 with 10 sites per page asks for page 2 (20 sites) and page 3 (25), then
  // stops. A server that sends page 1 again adds nothing on page 2 and stops there. The loop never
  // asks for a page above 100.
  for (std::uint64_t page = 2; total && *total > all.size() && last_page_added && page <= kMaxWebsitePages;
       ++page) {
    auto next = s->websites(client, {{"includeTeams", "1"}, {"page", std::to_string(page)}});
    if (!next) return std::unexpected(next.error());
    const std::size_t before = all.size();
    for (auto& w : next->websites)
      if (!seen.contains(w.id)) all.push_back(std::move(w));
    // The ids of this page are recorded only after the whole page has been read.
    for (std::size_t i = before; i < all.size(); ++i) seen.insert(all[i].id);
    last_page_added = all.size() > before;
  }

  Discovery out;
  // The name is the trimmed name when it is not blank, else the trimmed domain, else "Umami site "
  // followed by the id.
  for (const auto& w : all) {
    models::DiscoveredSite site;
    site.provider_site_id = w.id;
    // A missing domain becomes an empty text.
    site.domain = w.domain ? trimmed(*w.domain) : std::string();
    if (w.name && !models::is_blank(*w.name))
      site.name = trimmed(*w.name);
    else if (!site.domain.empty())
      site.name = site.domain;
    else
      site.name = "Umami site " + w.id;
    out.sites.push_back(std::move(site));
  }
  return out;
}

std::expected<std::optional<std::uint32_t>, ProviderError> UmamiProvider::fetch_visitors_online(
    const HttpClient& client, const models::AnalyticsSite& site, const models::ProviderCredentials& creds) const {
  auto s = session(client, creds);
  if (!s) return std::unexpected(s.error());
  // Every call opens its own session first (a login for self-hosted servers).
  return s->active(client, site.provider_site_id);
}

std::string UmamiProvider::deep_link(const models::AnalyticsSite& site) const {
  std::string app = endpoints_.cloud_app;
  while (ends_with(app, "/")) app.pop_back();
  // The link is built from cloud_app with trailing slashes removed.
  return app + "/websites/" + site.provider_site_id;
}

// Without a zone function the pageviews request omits "timezone".
std::optional<std::string> UmamiProvider::zone() const { return local_zone_ ? local_zone_() : std::nullopt; }

std::expected<models::AnalyticsSnapshot, ProviderError> UmamiProvider::fetch_snapshot(
    const HttpClient& client, const models::AnalyticsSite& site, const models::ProviderCredentials& creds,
    const models::DateRange& range, models::SnapshotDetail detail) const {
  // Reads the clock here and passes it to fetch_snapshot_at, where it is an ordinary parameter.
  return fetch_snapshot_at(client, site, creds, range, detail, std::chrono::system_clock::now());
}

namespace {

// Servers of the 2.x line name the visitors "uniques".
std::uint64_t visitors_of(const StatsResponse& stats) {
  // "visitors" is used when present and not null; otherwise "uniques".
  return count_of(stat_number(stats.visitors ? stats.visitors : stats.uniques));
}

models::CoreMetrics headline(const StatsResponse& stats) {
  models::CoreMetrics m;
  // Example: visits 200, bounces 50 and totaltime 6000 give a bounce rate of 50 / 200 × 100 = 25
  // and an average of 6000 / 200 = 30.
  m.visitors = visitors_of(stats);
  m.pageviews = count_of(stat_number(stats.pageviews));
  auto visits = stat_number(stats.visits);
  auto bounces = stat_number(stats.bounces);
  auto totaltime = stat_number(stats.totaltime);
  // Taken only when "visits" is missing or null and "uniques" is present.
  if (!stats.visits && stats.uniques) {
    // A 2.x answer has no visits: its own dashboard rates bounces against the
    // unique visitors and spreads the time over the views that did not bounce.
    auto uniques = stat_number(stats.uniques);
    auto pageviews = stat_number(stats.pageviews);
    if (uniques && bounces && *uniques > 0) {
      // min caps the rate at 100%: 120 bounces against 100 uniques gives 100. A NaN is kept so
      // that the finiteness check below clears it.
      const double rated = std::isnan(*bounces) ? *bounces : std::min(*uniques, *bounces);  // NaN stays unstorable
      m.bounce_rate = rated / *uniques * 100;
    }
    // Example: 300 views, 100 bounces and totaltime 4000 give 4000 / 200 = 20. A difference that
    // is zero or less leaves the average untouched.
    if (totaltime && pageviews && bounces && *pageviews - *bounces > 0)
      m.avg_duration = *totaltime / (*pageviews - *bounces);
  } else {
    // A missing or zero visits count leaves the rate and the average untouched, which avoids
    // dividing by zero.
    if (bounces && visits && *visits > 0) m.bounce_rate = *bounces / *visits * 100;
    if (totaltime && visits && *visits > 0) m.avg_duration = *totaltime / *visits;
  }
  // An infinite figure (a text past the floating-point range) cannot be stored.
  if (!std::isfinite(m.bounce_rate)) m.bounce_rate = 0;
  if (!std::isfinite(m.avg_duration)) m.avg_duration = 0;
  return m;
}

models::AnalyticsSnapshot blank_snapshot(const models::AnalyticsSite& site, const models::DateRange& range,
                                         models::SnapshotDetail detail) {
  // Only the site, the range and the detail are set; the figures are filled in by the callers.
  models::AnalyticsSnapshot s;
  s.site_id = site.id;
  s.date_range = range;
  s.detail = detail;
  return s;
}

}  // namespace

std::expected<models::AnalyticsSnapshot, ProviderError> UmamiProvider::fetch_snapshot_at(
    const HttpClient& client, const models::AnalyticsSite& site, const models::ProviderCredentials& creds,
    const models::DateRange& range, models::SnapshotDetail detail, std::chrono::system_clock::time_point now) const {
  // The window is worked out before the session, so a range that cannot be turned into a window
  // fails without a login request.
  auto window = window_for(range, now);
  if (!window) return std::unexpected(window.error());
  auto s = session(client, creds);
  if (!s) return std::unexpected(s.error());
  // The overview takes its own smaller set of requests.
  if (detail == models::SnapshotDetail::Overview)
    return overview_snapshot(client, *s, site, range, window->start, window->end);

  const std::string& id = site.provider_site_id;
  // The requests run one after another, and the first failure is returned. No snapshot is built
  // from partial data.
  auto stats = s->stats(client, id, window->start, window->end);
  if (!stats) return std::unexpected(stats.error());
  auto views = s->pageviews(client, id, window->start, window->end, zone());
  if (!views) return std::unexpected(views.error());
  auto online = s->active(client, id);
  if (!online) return std::unexpected(online.error());
  auto pages = s->top_pages(client, id, window->start, window->end);
  if (!pages) return std::unexpected(pages.error());
  auto sources = s->metrics(client, id, "referrer", window->start, window->end);
  if (!sources) return std::unexpected(sources.error());
  auto countries = s->metrics(client, id, "country", window->start, window->end);
  if (!countries) return std::unexpected(countries.error());
  auto browsers = s->metrics(client, id, "browser", window->start, window->end);
  if (!browsers) return std::unexpected(browsers.error());

  // The snapshot is assembled only once all seven answers have been read.
  auto snap = blank_snapshot(site, range, detail);
  snap.metrics = headline(*stats);
  snap.metrics.visitors_online = *online;
  snap.top_pages = std::move(*pages);
  snap.top_sources = std::move(*sources);
  snap.top_countries = std::move(*countries);
  snap.top_browsers = std::move(*browsers);
  snap.visitors_timeseries = timeseries(*views);
  // Stamped after all the requests, so the time is when the data arrived.
  snap.fetched_at = models::now_rfc3339();
  return snap;
}

std::expected<models::AnalyticsSnapshot, ProviderError> UmamiProvider::overview_snapshot(
    const HttpClient& client, const Session& session, const models::AnalyticsSite& site,
    const models::DateRange& range, std::int64_t start, std::int64_t end) const {
  using Kind = models::DateRange::Kind;
  auto snap = blank_snapshot(site, range, models::SnapshotDetail::Overview);
  const std::string& id = site.provider_site_id;
  // The 7-day and 30-day ranges get only the daily series. Every other range gets the visitor and
  // page-view totals, and "Today" also gets the count online.
  if (range.kind == Kind::Last7Days || range.kind == Kind::Last30Days) {
    auto views = session.pageviews(client, id, start, end, zone());
    if (!views) return std::unexpected(views.error());
    snap.visitors_timeseries = timeseries(*views);
  } else {
    auto stats = session.stats(client, id, start, end);
    if (!stats) return std::unexpected(stats.error());
    snap.metrics.visitors = visitors_of(*stats);
    snap.metrics.pageviews = count_of(stat_number(stats->pageviews));
    if (range.kind == Kind::Today) {
      auto online = session.active(client, id);
      if (!online) return std::unexpected(online.error());
      snap.metrics.visitors_online = *online;
    }
  }
  // Stamped after the last request, as in the full snapshot.
  snap.fetched_at = models::now_rfc3339();
  return snap;
}

}  // namespace glimmerdash::providers::umami
