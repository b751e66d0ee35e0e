#pragma once
// The Clicky connector: one site's id and key, or an account login that
// collects every site's key; statistics, snapshots and report rows.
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
#include "reports/rows/rows.hpp"

namespace glimmerdash::providers::clicky {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view kLogTarget = "glimmerdash_lib::providers::clicky";

// Where Clicky lives. The defaults are the real service; tests point these at a
// local fake with set_endpoints_for_testing before any request.
struct Endpoints {
  std::string api = "https://api.clicky.com";    // stats and account APIs
  std::string dashboard = "https://clicky.com";  // the web dashboard
};
Endpoints endpoints();
void set_endpoints_for_testing(Endpoints endpoints);

inline constexpr std::string_view kStatsPath = "/api/stats/4";
inline constexpr std::string_view kAccountSitesPath = "/api/account/sites";

// ---- Answers ----------------------------------------------------------------

// "value" and "value_percent" may be any JSON value; only numbers and numeric
// strings are ever used (by as_f64), so they are kept as that number, or none
// when the value is absent or not a number.
struct StatsItem {
  std::optional<std::string> title;
  std::optional<double> value;
  std::optional<double> value_percent;
  std::optional<std::string> url;
  bool operator==(const StatsItem&) const = default;
};

struct StatsDate {
  std::string date;  // as Clicky gives it
  std::vector<StatsItem> items;
  bool operator==(const StatsDate&) const = default;
};

struct StatsBlock {
  std::string type;  // the statistic type the block answers, e.g. "visitors"
  std::vector<StatsDate> dates;
  bool operator==(const StatsBlock&) const = default;
};

// Reads a stats answer (a JSON array of blocks); the error is the reader's message.
std::expected<std::vector<StatsBlock>, std::string> read_stats_blocks(std::string_view text);

// The ProviderError a Clicky answer that is not data stands for.
ProviderError stats_error(std::string_view text);
// The error of an account answer, or none when the text is not an error answer.
std::optional<ProviderError> account_error(std::string_view text);

// ---- Value rules --------------------------------------------------------------

// Numbers as doubles; strings trimmed, "," removed, then parsed; else none.
std::optional<double> as_f64(const Json* value);
// The string rule alone: trimmed, "," removed, parsed.
std::optional<double> as_f64_text(std::string_view text);
// The member under key as text (see value_text); none when item is not an object.
std::optional<std::string> text(const Json& item, std::string_view key);
// null: none; booleans "true"/"false"; numbers as JSON text; strings trimmed (none
// when empty); arrays by their first element; objects none.
std::optional<std::string> value_text(const Json& value);
// Unsigned count: none/negative/NaN -> 0, saturating, truncated toward zero.
std::uint64_t count(std::optional<double> value);
// Visitors online: none stays none; clamped to 0..4294967295, NaN -> 0.
std::optional<std::uint32_t> online_count(std::optional<double> value);

// ---- Periods and snapshot pieces ---------------------------------------------

// The "date" query value for a period; a custom start 366 or more days before
// today fails with PlanRequired.
std::expected<std::string, ProviderError> date_param(const models::DateRange& range,
                                                     models::CalendarDate today);
// The daily series of the first "visitors" and "actions-pageviews" blocks, by date.
std::vector<models::TimeseriesPoint> timeseries(const std::vector<StatsBlock>& blocks);
// One date's items as top-list entries (no title or no value: skipped).
std::vector<models::RankedItem> ranked(const std::vector<StatsItem>& items);
// First item's value of the first block of that type.
std::optional<double> first_value(const std::vector<StatsBlock>& blocks, std::string_view type);

// ---- Logins ---------------------------------------------------------------------

enum class ConnectMode { SiteKey, Account };
std::expected<ConnectMode, ProviderError> connect_mode(const models::ProviderCredentials& creds);

// ---- Reports ----------------------------------------------------------------------

// One page (counted from 1; 0 is taken as 1) or every row.
struct ReportPaging {
  std::optional<std::uint32_t> page;  // none: all rows
  static ReportPaging one_page(std::uint32_t n) { return {n}; }
  static ReportPaging all() { return {std::nullopt}; }
};

// ---- The connector ----------------------------------------------------------------

class ClickyProvider final : public AnalyticsProvider {
 public:
  models::Provider id() const override { return models::Provider::Clicky; }
  const char* display_name() const override { return "Clicky"; }
  models::ProviderCapabilities capabilities() const override { return {true, false}; }
  std::size_t max_concurrent_refreshes() const override { return 4; }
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

  // One stats request: site_id, sitekey, type, date, output=json, then `extra`.
  // Values are sent as given.
  static std::expected<std::vector<StatsBlock>, ProviderError> stats(
      const HttpClient& client, std::string_view site_id, std::string_view sitekey, std::string_view type,
      std::string_view date, const http::Pairs& extra);
  // The site's key: the "sitekey:<id>" entry, else "sitekey"; returned as stored.
  static std::expected<std::string, ProviderError> sitekey(const models::ProviderCredentials& creds,
                                                           const models::AnalyticsSite& site);
  static std::expected<void, ProviderError> verify_sitekey(const HttpClient& client,
                                                           const models::ProviderCredentials& creds);
  static std::expected<Discovery, ProviderError> discover_account(const HttpClient& client,
                                                                  const models::ProviderCredentials& creds);
  // The one-request snapshot the refresh pass uses.
  static std::expected<models::AnalyticsSnapshot, ProviderError> overview_snapshot(
      const HttpClient& client, const models::AnalyticsSite& site, const models::ProviderCredentials& creds,
      const models::DateRange& range);

  // One report of one site over one period: `clicky_type` is the report's
  // "type" parameter (e.g. "visitors-list", "pages") and `kind` its row shape.
  static std::expected<reports::ReportRows, ProviderError> fetch_report(
      const HttpClient& client, std::string_view clicky_type, reports::ReportKind kind,
      const models::AnalyticsSite& site, const models::ProviderCredentials& creds,
      const models::DateRange& range, ReportPaging paging);
};

// The one shared instance.
const ClickyProvider& provider();

}  // namespace glimmerdash::providers::clicky
