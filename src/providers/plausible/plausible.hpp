#pragma once
// The Plausible connector: the Stats API v2 query endpoint for headline
// numbers, daily series and top lists, and the realtime endpoint for visitors
// online and for testing a login. One login serves one site, named by domain.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/models.hpp"
#include "providers/error.hpp"
#include "providers/http/client.hpp"
#include "providers/traits.hpp"

namespace glimmerdash::providers::plausible {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view kLogTarget = "glimmerdash_lib::providers::plausible";
inline constexpr std::string_view kQueryPath = "/api/v2/query";
inline constexpr std::string_view kRealtimePath = "/api/v1/stats/realtime/visitors";
inline constexpr const char* kPlanText =
    "Plausible rejected this request as not included in the account's plan. The Stats API requires a Business "
    "plan or above.";

// Where Plausible lives: one HTTPS origin serves the API and the web
// dashboard. The default is the real service; tests point it at a local fake
// with set_endpoints_for_testing before any request.
struct Endpoints {
  std::string origin = "https://plausible.io";
};
Endpoints endpoints();
void set_endpoints_for_testing(Endpoints endpoints);

// ---- Answers of the query endpoint ---------------------------------------------

struct QueryRow {
  std::vector<Json> metrics;     // one per requested metric, in request order
  std::vector<Json> dimensions;  // one per requested dimension
};
struct QueryResponse {
  std::vector<QueryRow> results;
};
struct ApiError {
  std::string error;
};
// A query answer: rows, or the service's error text.
struct QueryOutcome {
  std::optional<QueryResponse> response;
  std::optional<ApiError> api_error;
};

// Reads a query answer. A key given twice in a record makes it not fit; an
// object with both "results" and "error" is a response. The error is the
// JSON reader's or the record reader's message.
std::expected<QueryOutcome, std::string> read_query_outcome(std::string_view text);

// The metric names of one query paired with one row's values.
class MetricSet {
 public:
  MetricSet(const std::vector<std::string>& names, const std::vector<Json>& values)
      : names_(names), values_(values) {}
  // The value at the name's position: numbers as they are, texts trimmed and
  // parsed as a double; anything else, or a missing position, gives none.
  std::optional<double> read(std::string_view name) const;

 private:
  const std::vector<std::string>& names_;
  const std::vector<Json>& values_;
};

// ---- Requests ------------------------------------------------------------------

struct Query {
  std::vector<std::string> metrics;
  std::vector<std::string> dimensions;
  bool top_list = false;  // ordered by visitors, descending, at most 5 rows
};

// The query's JSON body, keys in alphabetical order.
Json query_body(std::string_view site_id, const Query& query, const Json& date_range);
// "Authorization: Bearer <trimmed key>".
http::Pairs auth_headers(std::string_view api_key);
// The "date_range" value of a period; yesterday is the UTC date before `now`'s.
Json date_range_param(const models::DateRange& range, std::chrono::system_clock::time_point now);

// ---- Value rules ---------------------------------------------------------------

// An unsigned count from a double: the fraction dropped, negative and NaN 0,
// saturating at the largest count.
std::uint64_t count(double value);
// The first dimension value: numbers as their decimal text, texts trimmed
// (none when empty), anything else none.
std::optional<std::string> dimension(const QueryRow& row);
std::optional<std::uint32_t> parse_realtime(std::string_view text);
std::vector<models::TimeseriesPoint> parse_series(const std::vector<QueryRow>& rows);
std::vector<models::RankedItem> parse_ranked(const std::vector<QueryRow>& rows);

// ---- Error mapping ---------------------------------------------------------------

ProviderError classify_api_error(std::string_view text);
ProviderError classify_http_error(ProviderError error);

// ---- The connector -----------------------------------------------------------------

class PlausibleProvider final : public AnalyticsProvider {
 public:
  models::Provider id() const override { return models::Provider::Plausible; }
  const char* display_name() const override { return "Plausible"; }
  models::ProviderCapabilities capabilities() const override { return {true, false}; }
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
};

}  // namespace glimmerdash::providers::plausible
