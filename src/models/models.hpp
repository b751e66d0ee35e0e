#pragma once
// The shared records of the program and their JSON forms.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/error.hpp"
#include "models/provider.hpp"

namespace glimmerdash::models {

using Json = nlohmann::ordered_json;

// ---- Core values ---------------------------------------------------------

// Exact text form; otherwise InvalidInput "unknown provider '{}'".
std::expected<Provider, AppError> provider_from_str(std::string_view text);

struct CalendarDate {
  int year = 1970;
  unsigned month = 1;
  unsigned day = 1;
  auto operator<=>(const CalendarDate&) const = default;
  std::string to_string() const;  // YYYY-MM-DD, zero padded
};

// Strict YYYY-MM-DD; logs a warning and answers the fixed InvalidInput sentence on failure.
std::expected<CalendarDate, AppError> parse_date(std::string_view text);
// Today's date in the local time zone (honours TZ).
CalendarDate local_today();

struct CustomWindow {
  CalendarDate start;
  CalendarDate end;
  // Full check against today (end in future, start in future, start after end).
  static std::expected<CustomWindow, AppError> create(CalendarDate start, CalendarDate end,
                                                      CalendarDate today);
  // Order check alone.
  static std::expected<CustomWindow, AppError> ordered(CalendarDate start, CalendarDate end);
  bool operator==(const CustomWindow&) const = default;
};

struct DateRange {
  enum class Kind : std::uint8_t { Today = 0, Yesterday, Last7Days, Last30Days, Custom };
  Kind kind = Kind::Today;
  CustomWindow window{};  // meaningful only for Custom

  static DateRange today() { return {Kind::Today, {}}; }
  static DateRange yesterday() { return {Kind::Yesterday, {}}; }
  static DateRange last7() { return {Kind::Last7Days, {}}; }
  static DateRange last30() { return {Kind::Last30Days, {}}; }
  static DateRange custom(CustomWindow w) { return {Kind::Custom, w}; }

  std::string fmt() const;  // "today", "yesterday", "7d", "30d", "custom:S:E"
  static std::expected<DateRange, AppError> from_str(std::string_view text);
  bool operator==(const DateRange& o) const {
    return kind == o.kind && (kind != Kind::Custom || window == o.window);
  }
};

enum class SnapshotDetail : std::uint8_t { Overview = 0, Full };
std::string_view to_string(SnapshotDetail d);  // "overview", "full"

using CredentialRef = std::string;

// ---- Snapshot records (stored format) ------------------------------------

struct CoreMetrics {
  std::uint64_t visitors = 0;
  std::uint64_t pageviews = 0;
  double bounce_rate = 0;
  double avg_duration = 0;
  std::optional<std::uint32_t> visitors_online;
  bool operator==(const CoreMetrics&) const = default;
};

struct RankedItem {
  std::string name;
  std::uint64_t value = 0;
  std::optional<double> percentage;
  bool operator==(const RankedItem&) const = default;
};

struct TimeseriesPoint {
  std::string date;
  std::uint64_t visitors = 0;
  std::uint64_t pageviews = 0;
  bool operator==(const TimeseriesPoint&) const = default;
};

struct AnalyticsSnapshot {
  std::string site_id;
  std::string fetched_at;  // RFC 3339 UTC, +00:00
  DateRange date_range;
  SnapshotDetail detail = SnapshotDetail::Overview;
  CoreMetrics metrics;
  std::vector<RankedItem> top_pages;
  std::vector<RankedItem> top_sources;
  std::vector<RankedItem> top_countries;
  std::vector<RankedItem> top_browsers;
  std::vector<TimeseriesPoint> visitors_timeseries;
  bool operator==(const AnalyticsSnapshot&) const = default;
};

Json to_json(const CoreMetrics&);
Json to_json(const RankedItem&);
Json to_json(const TimeseriesPoint&);
Json to_json(const AnalyticsSnapshot&);
// Strict reader of a stored payload: duplicate/missing keys, integer rules; the
// error text is the JSON reader's message (callers wrap it as Serialization).
std::expected<AnalyticsSnapshot, std::string> snapshot_from_json_text(std::string_view text);
// What snapshot_from_json_text gives back for the text of to_json(s), made
// without writing and reading that text; std::nullopt for a custom period,
// whose read-back also checks the window. The writer's losses are the only
// differences: a float that is not finite reads back as 0.
std::optional<AnalyticsSnapshot> read_back_form(AnalyticsSnapshot s);

// ---- Catalogue, login and overview records -------------------------------

struct AnalyticsSite {
  std::string id;
  Provider provider = Provider::Clicky;
  std::string provider_site_id;
  std::string name;
  std::string domain;
  CredentialRef credentials;
  bool is_favorite = false;
  std::optional<std::string> last_fetched;
  bool operator==(const AnalyticsSite&) const = default;
};

struct DiscoveredSite {
  std::string provider_site_id;
  std::string name;
  std::string domain;
  bool operator==(const DiscoveredSite&) const = default;
};

struct ProviderCapabilities {
  bool supports_visitors_online = false;
  bool needs_self_hosted_url = false;
};

struct CredentialField {
  const char* key;
  const char* label;
  bool secret;
  const char* help;
};

enum class CredentialAuth : std::uint8_t { Fields = 0, Oauth };

struct CredentialMode {
  const char* id;
  const char* label;
  const char* description;
  std::vector<CredentialField> fields;
  CredentialAuth auth = CredentialAuth::Fields;
  bool discovers_sites = false;
};

struct ProviderInfo {
  Provider id;
  std::string display_name;
  ProviderCapabilities capabilities;
  std::vector<CredentialMode> credential_modes;
};

struct CredentialSummary {
  CredentialRef ref;
  Provider provider = Provider::Clicky;
  std::string label;
  std::string created_at;
};

struct CredentialTestResult {
  bool ok = false;
  std::optional<std::string> message;  // left out of the JSON when absent
};

enum class TrendBasis : std::uint8_t { SameTimeYesterday = 0, SevenDayMedian };

struct TrendComparison {
  std::optional<double> change_pct;
  std::int64_t change_absolute = 0;
  std::uint64_t baseline_visitors = 0;
  TrendBasis basis = TrendBasis::SameTimeYesterday;
  bool operator==(const TrendComparison&) const = default;
};

struct SiteOverviewRow {
  AnalyticsSite site;
  std::optional<std::uint32_t> visitors_online;
  std::optional<std::uint64_t> visitors_today;
  std::optional<std::uint64_t> visitors_yesterday;
  std::vector<TimeseriesPoint> sparkline;
  bool is_stale = false;
  std::optional<std::string> last_fetched;
  std::optional<TrendComparison> trend;
};

// One login's fields: key -> value.
class ProviderCredentials {
 public:
  ProviderCredentials() = default;
  explicit ProviderCredentials(std::map<std::string, std::string> fields) : fields_(std::move(fields)) {}
  std::optional<std::string> get(std::string_view key) const;
  void set(std::string key, std::string value) { fields_[std::move(key)] = std::move(value); }
  void extend(const std::map<std::string, std::string>& other);
  // The stored value, untrimmed, or MissingCredentialField when missing or Unicode-blank.
  std::expected<std::string, providers::ProviderError> require(const char* key) const;
  const std::map<std::string, std::string>& fields() const { return fields_; }
  bool operator==(const ProviderCredentials&) const = default;

 private:
  std::map<std::string, std::string> fields_;
};

Json to_json(const AnalyticsSite&);
Json to_json(const DiscoveredSite&);
Json to_json(const ProviderCapabilities&);
Json to_json(const CredentialField&);
Json to_json(const CredentialMode&);
Json to_json(const ProviderInfo&);
Json to_json(const CredentialSummary&);
Json to_json(const CredentialTestResult&);
Json to_json(const TrendComparison&);
Json to_json(const SiteOverviewRow&);
Json to_json(const ProviderCredentials&);
// A JSON object whose values are all strings.
std::expected<ProviderCredentials, std::string> credentials_from_json(const Json& value);

std::string_view to_string(CredentialAuth a);  // "fields", "oauth"
std::string_view to_string(TrendBasis b);      // "sameTimeYesterday", "sevenDayMedian"

// ---- Text and time helpers shared by every module ---------------------------

// True when nothing remains after removing leading and trailing Unicode white space.
bool is_blank(std::string_view text);
// Leading and trailing Unicode white space removed.
std::string_view trim_unicode(std::string_view text);

// RFC 3339 UTC with +00:00 and the fewest of 0, 3, 6 or 9 fraction digits.
std::string format_rfc3339(std::chrono::system_clock::time_point t);
std::string now_rfc3339();
// Reads RFC 3339 text with any offset into a UTC instant.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

}  // namespace glimmerdash::models

namespace glimmerdash {
using models::AnalyticsSite;
using models::AnalyticsSnapshot;
using models::DateRange;
using models::Provider;
using models::ProviderCredentials;
using models::SnapshotDetail;
}  // namespace glimmerdash
