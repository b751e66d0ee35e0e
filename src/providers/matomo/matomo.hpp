#pragma once
// The Matomo connector: a server address and an API token; every request is a
// GET of index.php with the token in the Authorization header, and a snapshot
// is one bulk request.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/models.hpp"
#include "providers/http/http.hpp"
#include "providers/traits.hpp"

namespace glimmerdash::providers::matomo {

using Json = http::Json;

// The connection to one Matomo server for one operation.
struct Instance {
  std::string base;   // trimmed, no trailing "/", begins with http:// or https://
  std::string token;  // trimmed, never empty
  static std::expected<Instance, ProviderError> from_credentials(const models::ProviderCredentials& creds);
};

// The record read from the totals answer; a count that is not a non-negative
// integer makes the whole record unreadable.
struct Totals {
  std::optional<std::uint64_t> nb_uniq_visitors;
  std::optional<std::uint64_t> nb_visits;
  std::optional<std::uint64_t> nb_actions;
  std::optional<Json> bounce_rate;
  std::optional<Json> avg_time_on_site;
};

struct ReportRow {
  std::optional<std::string> label;
  std::optional<std::uint64_t> nb_visits;
};

class MatomoProvider final : public AnalyticsProvider {
 public:
  models::Provider id() const override { return models::Provider::Matomo; }
  const char* display_name() const override { return "Matomo"; }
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
  // The same as fetch_snapshot, with the local date given (tests pin it).
  std::expected<models::AnalyticsSnapshot, ProviderError> fetch_snapshot_on(
      const HttpClient& client, const models::AnalyticsSite& site, const models::ProviderCredentials& creds,
      const models::DateRange& range, models::SnapshotDetail detail, models::CalendarDate today) const;

  // One API.getBulkRequest; exactly one answer per inner request, in order.
  static std::expected<std::vector<Json>, ProviderError> bulk(const HttpClient& client, const Instance& instance,
                                                             const std::vector<std::string>& requests);
  static std::string report_request(std::string_view site_id, const models::DateRange& range,
                                    std::string_view method, std::string_view suffix);
};

// ---- The request shape and the answers ------------------------------------------

// GET {base}/index.php?module=API&method=...&format=JSON&<extra>, token in the header.
std::expected<std::string, ProviderError> api_call(const HttpClient& client, const Instance& instance,
                                                   std::string_view method, const http::Pairs& extra);
// One JSON value that is no error document.
std::expected<Json, ProviderError> parse(std::string_view body);
std::optional<ProviderError> error_in(const Json& value);
std::string domain_of(std::string_view address);
// The text after the first "|" of providerSiteId, or all of it.
std::string site_id_of(std::string_view provider_site_id);

// ---- Snapshot rules -----------------------------------------------------------------

std::pair<std::string, std::string> totals_period(const models::DateRange& range);
std::vector<std::string> inner_requests(std::string_view site_id, const models::DateRange& range,
                                        models::SnapshotDetail detail);
double number(const Json* value);
std::optional<Totals> read_totals(const Json& value);
std::optional<ReportRow> read_row(const Json& value);
// Visitors of the last minutes: a list whose first object has a non-negative
// integer "visitors"; saturates at 4294967295.
std::optional<std::uint32_t> live_visitors(const Json& value);
std::vector<models::RankedItem> ranked(const Json* answer, std::uint64_t total);
std::vector<models::TimeseriesPoint> timeseries(const Json& visits, const Json& actions);
// The local date that a single-day period (today, yesterday) stands for.
std::optional<models::CalendarDate> single_day(const models::DateRange& range, models::CalendarDate today);
// A single day's series comes back as {"value": n}, without its date: that
// answer with the member named by the day; any other answer unchanged.
Json dated(Json series_answer, std::string_view day);

}  // namespace glimmerdash::providers::matomo
