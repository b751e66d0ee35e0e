#pragma once
// The Umami connector: Umami Cloud with an API key, or a self-hosted server
// with a user name and password exchanged for a token at every operation.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/models.hpp"
#include "providers/http/http.hpp"
#include "providers/traits.hpp"

namespace glimmerdash::providers::umami {

using Json = http::Json;

// The fixed addresses of Umami Cloud. The program always uses the defaults;
// tests construct a provider with their own.
struct Endpoints {
  std::string cloud_api = "https://api.umami.is";     // the Cloud session's base is this + "/v1"
  std::string cloud_app = "https://cloud.umami.is";   // the web app that deep links open
};

enum class AuthMode { Cloud, SelfHosted };

// The IANA name of the local time zone, or none when the zone has no name
// (a TZ rule, a zone file outside the zone folder).
using ZoneLookup = std::function<std::optional<std::string>()>;
std::optional<std::string> local_zone_name();

// One element of an Umami series or metrics list; null counts as absent.
struct Point {
  std::optional<Json> x;
  std::optional<Json> y;
};

struct Website {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> domain;
};

// One page of the website list; `count` only from the wrapped shape.
struct WebsitesPage {
  std::vector<Website> websites;
  std::optional<std::uint64_t> count;
};

// Members of the statistics answer, each any JSON value (null is absent).
// Servers of the 2.x line send "uniques" in place of "visitors" and no "visits".
struct StatsResponse {
  std::optional<Json> pageviews, visitors, visits, bounces, totaltime;
  std::optional<Json> uniques;
};

struct PageviewsResponse {
  std::vector<Point> pageviews;
  std::vector<Point> sessions;
};

// The API base and request headers of one connector operation.
struct Session {
  std::string base;  // no trailing "/"
  http::Pairs headers;

  // GET base+path with the session's headers; the body decoded by `reader`.
  template <class T>
  std::expected<T, ProviderError> get(const HttpClient& client, std::string_view path, const http::Pairs& query,
                                      const http::Reader<T>& reader) const;

  std::expected<WebsitesPage, ProviderError> websites(const HttpClient& client,
                                                      const http::Pairs& query) const;
  std::expected<std::optional<std::uint32_t>, ProviderError> active(const HttpClient& client,
                                                                   std::string_view website_id) const;
  std::expected<StatsResponse, ProviderError> stats(const HttpClient& client, std::string_view website_id,
                                                    std::int64_t start, std::int64_t end) const;
  // Grouped by the days of `zone` when it is given, else by the server's.
  std::expected<PageviewsResponse, ProviderError> pageviews(const HttpClient& client,
                                                            std::string_view website_id, std::int64_t start,
                                                            std::int64_t end,
                                                            const std::optional<std::string>& zone) const;
  std::expected<std::vector<models::RankedItem>, ProviderError> metrics(const HttpClient& client,
                                                                        std::string_view website_id,
                                                                        std::string_view type, std::int64_t start,
                                                                        std::int64_t end) const;
  std::expected<std::vector<models::RankedItem>, ProviderError> top_pages(const HttpClient& client,
                                                                          std::string_view website_id,
                                                                          std::int64_t start,
                                                                          std::int64_t end) const;
};

class UmamiProvider final : public AnalyticsProvider {
 public:
  UmamiProvider() = default;
  explicit UmamiProvider(Endpoints endpoints, ZoneLookup local_zone = local_zone_name)
      : endpoints_(std::move(endpoints)), local_zone_(std::move(local_zone)) {}

  models::Provider id() const override { return models::Provider::Umami; }
  const char* display_name() const override { return "Umami"; }
  models::ProviderCapabilities capabilities() const override { return {true, true}; }
  std::size_t max_concurrent_refreshes() const override { return 2; }
  const std::vector<models::CredentialMode>& credential_modes() const override;
  std::expected<void, ProviderError> test_credentials(const HttpClient& client,
                                                      const models::ProviderCredentials& creds) const override;
  std::expected<Discovery, ProviderError> discover_sites(const HttpClient& client,
                                                         const models::ProviderCredentials& creds) const override;
  std::expected<models::AnalyticsSnapshot, ProviderError> fetch_snapshot(
      const HttpClient& client, const models::AnalyticsSite& site, const models::ProviderCredentials& creds,
      const models::DateRange& range, models::SnapshotDetail detail) const override;
  std::expected<std::optional<std::uint32_t>, ProviderError> fetch_visitors_online(
      const HttpClient& client, const models::AnalyticsSite& site,
      const models::ProviderCredentials& creds) const override;
  std::string deep_link(const models::AnalyticsSite& site) const override;

  static std::expected<AuthMode, ProviderError> auth_mode(const models::ProviderCredentials& creds);
  // Cloud: no request. Self-hosted: one login request.
  std::expected<Session, ProviderError> session(const HttpClient& client,
                                                const models::ProviderCredentials& creds) const;
  // The same as fetch_snapshot, with the clock reading given (tests pin it).
  std::expected<models::AnalyticsSnapshot, ProviderError> fetch_snapshot_at(
      const HttpClient& client, const models::AnalyticsSite& site, const models::ProviderCredentials& creds,
      const models::DateRange& range, models::SnapshotDetail detail,
      std::chrono::system_clock::time_point now) const;

  const Endpoints& endpoints() const { return endpoints_; }

 private:
  std::expected<models::AnalyticsSnapshot, ProviderError> overview_snapshot(
      const HttpClient& client, const Session& session, const models::AnalyticsSite& site,
      const models::DateRange& range, std::int64_t start, std::int64_t end) const;
  std::optional<std::string> zone() const;

  Endpoints endpoints_;
  ZoneLookup local_zone_ = local_zone_name;
};

// ---- Pure rules, exposed for the tests ---------------------------------------

Session cloud_session(std::string_view cloud_api, std::string_view api_key);
// Trim, drop trailing "/", add "https://" unless a lower-case scheme is there,
// drop trailing "/api" repeatedly, then append "/api".
std::string self_hosted_base(std::string_view server_address);

// A number out of a service value: numbers, numeric texts, objects with "value".
std::optional<double> stat_number(const Json* value);
inline std::optional<double> stat_number(const std::optional<Json>& value) {
  return stat_number(value ? &*value : nullptr);
}
// Saturating: absent, NaN and negatives 0; the fraction dropped; past the range the maximum.
std::uint64_t count_of(std::optional<double> value);
// Visitors now: none for absent, NaN or negative; at most 4294967295.
std::optional<std::uint32_t> online_count(std::optional<double> value);

std::vector<models::RankedItem> ranked(const std::vector<Point>& points);
std::vector<models::TimeseriesPoint> timeseries(const PageviewsResponse& answer);

// Decoders of the answers; the error text is the reader's message.
std::expected<std::string, std::string> read_login(const Json& value);
std::expected<WebsitesPage, std::string> read_websites(const Json& value);
std::expected<std::optional<std::uint32_t>, std::string> read_active(const Json& value);
std::expected<StatsResponse, std::string> read_stats(const Json& value);
std::expected<PageviewsResponse, std::string> read_pageviews(const Json& value);
std::expected<std::vector<Point>, std::string> read_metrics(const Json& value);
// One JSON value, a member that occurs twice in an object being an error.
std::expected<Json, std::string> parse_strict(std::string_view text);
// One JSON value; a member that occurs twice is kept under a marked key, so
// that the readers refuse a repeat of a member they name and ignore others.
std::expected<Json, std::string> parse_marked(std::string_view text);
// The first `n` characters (not bytes) of a UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n);

// Where the C library finds the local zone.
struct ZoneSources {
  std::optional<std::string> tz;                          // the TZ variable, when set
  std::filesystem::path zoneinfo = "/usr/share/zoneinfo";  // TZDIR, when set
  std::filesystem::path localtime = "/etc/localtime";
  std::filesystem::path timezone = "/etc/timezone";
  static ZoneSources system();
};
// TZ when set (a zone name or a zone file; a rule has no name); else the zone
// file /etc/localtime links to; else /etc/timezone when its zone's file is the
// one /etc/localtime holds.
std::optional<std::string> iana_zone_name(const ZoneSources& sources);

// ---- The time window -----------------------------------------------------------

struct Window {
  std::int64_t start = 0;  // Unix milliseconds
  std::int64_t end = 0;
  bool operator==(const Window&) const = default;
};

// 00:00 local time of the date `days` before now's local date; the earlier
// instant when it occurs twice, none when it does not occur.
std::optional<std::int64_t> day_start_millis(std::chrono::system_clock::time_point now, std::uint64_t days);
// Local midnight of a calendar date under the same rules.
std::optional<std::int64_t> local_midnight_millis(const models::CalendarDate& date);
// The period's bounds; Unsupported "this calendar date" when a midnight does not occur.
std::expected<Window, ProviderError> window_for(const models::DateRange& range,
                                                std::chrono::system_clock::time_point now);
http::Pairs window_query(std::int64_t start, std::int64_t end);

// ---- Session::get --------------------------------------------------------------

// "{path}: {reader error} (body starts: {first 120 characters})"; no log line.
ProviderError decode_error(std::string_view path, std::string_view message, std::string_view body);
std::expected<std::string, ProviderError> get_body(const HttpClient& client, const Session& session,
                                                   std::string_view path, const http::Pairs& query);

template <class T>
std::expected<T, ProviderError> Session::get(const HttpClient& client, std::string_view path,
                                             const http::Pairs& query, const http::Reader<T>& reader) const {
  auto body = get_body(client, *this, path, query);
  if (!body) return std::unexpected(body.error());
  auto value = parse_marked(*body);
  if (!value) return std::unexpected(decode_error(path, value.error(), *body));
  auto record = reader(*value);
  if (!record) return std::unexpected(decode_error(path, record.error(), *body));
  return std::move(*record);
}

}  // namespace glimmerdash::providers::umami
