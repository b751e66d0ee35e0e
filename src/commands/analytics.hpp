#pragma once
// Overview rows and trends, the refresh pass, and the live snapshot commands.
// Everything that reaches a service blocks the calling thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "cache/cache.hpp"
#include "error/error.hpp"
#include "models/models.hpp"
#include "notifications/rules/rules.hpp"

namespace glimmerdash {
class AppHandle;
class AppState;
}  // namespace glimmerdash

namespace glimmerdash::commands::analytics {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view kLogTarget = "glimmerdash_lib::commands::analytics";
inline constexpr std::string_view kSiteRefreshedEvent = "site-refreshed";

// ---- Overview rows -------------------------------------------------------------

inline constexpr std::int64_t kOneDaySecs = 86400;
inline constexpr std::int64_t kSampleWindowSecs = 2700;
inline constexpr std::uint64_t kLeastPctBaseline = 20;
inline constexpr std::size_t kLeastSeriesPoints = 4;

// Rows of all sites in the store's site order (one lock for the whole read).
AppResult<std::vector<models::SiteOverviewRow>> overview_rows(AppState& state);
// One site's row, read afresh; NotFound when the site is gone.
AppResult<models::SiteOverviewRow> refreshed_row(AppState& state, const std::string& site_id,
                                                 std::uint64_t refresh_interval_secs);
// One row from the cache; the caller holds the store lock.
AppResult<models::SiteOverviewRow> build_row(sqlite3* db, models::AnalyticsSite site,
                                             std::uint64_t refresh_interval_secs);
// The same with an explicit clock (tests of the time edges).
AppResult<models::SiteOverviewRow> build_row_at(sqlite3* db, models::AnalyticsSite site,
                                                std::uint64_t refresh_interval_secs,
                                                std::chrono::system_clock::time_point now);

// Observation rows whose time parses, in the same order (others are dropped with a warning).
std::vector<notifications::Observation> baseline_sample(std::span<const cache::ObservationRow> rows);
// The visitors of every point but the last.
std::vector<std::uint64_t> seven_day_baseline(std::span<const models::TimeseriesPoint> points);
// Median of at least one value (even counts: mean of the middle two, halves away from zero).
std::uint64_t median(std::vector<std::uint64_t> values);
// The trend of today's visitors against a baseline.
models::TrendComparison compare(std::uint64_t today, std::uint64_t baseline, models::TrendBasis basis);

// ---- Refresh pass ----------------------------------------------------------------

struct RefreshSummary {
  std::uint64_t total = 0;
  std::uint64_t refreshed = 0;
  std::uint64_t failed = 0;
  bool operator==(const RefreshSummary&) const = default;
};
Json to_json(const RefreshSummary& s);

struct SiteRefreshed {
  std::string site_id;
  std::optional<models::SiteOverviewRow> row;
};
Json to_json(const SiteRefreshed& s);

// A counting semaphore shared by one service's per-site tasks.
class Permits {
 public:
  explicit Permits(std::size_t count) : available_(count), capacity_(count) {}
  void acquire();
  void release();
  std::size_t capacity() const { return capacity_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t available_;
  std::size_t capacity_;
};

using Pools = std::map<models::Provider, std::shared_ptr<Permits>>;

// One pool per service that has a connector: min(concurrency, connector maximum), at least 1.
Pools concurrency_pools(std::span<const models::AnalyticsSite> sites, std::uint64_t concurrency);

// Groups by service (in order of first occurrence) and takes one of each in turn.
template <class Companion>
std::vector<std::pair<models::AnalyticsSite, Companion>> round_robin_by_provider(
    std::vector<std::pair<models::AnalyticsSite, Companion>> items) {
  std::vector<models::Provider> order;
  std::map<models::Provider, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto p = items[i].first.provider;
    auto [it, inserted] = groups.try_emplace(p);
    if (inserted) order.push_back(p);
    it->second.push_back(i);
  }
  std::vector<std::pair<models::AnalyticsSite, Companion>> out;
  out.reserve(items.size());
  for (std::size_t round = 0; out.size() < items.size(); ++round) {
    for (auto p : order) {
      auto& g = groups[p];
      if (round < g.size()) out.push_back(std::move(items[g[round]]));
    }
  }
  return out;
}

struct RangesStored {
  std::size_t stored = 0;
  std::optional<providers::ProviderError> last_error;
};
// Fetches today, yesterday and 7d at detail overview, caching each answer.
AppResult<RangesStored> refresh_overview_ranges(AppState& state, const models::AnalyticsSite& site,
                                                const models::ProviderCredentials& creds);

// One pass; does not take the sweep lock.
AppResult<RefreshSummary> sweep(AppHandle& handle, AppState& state);
// Waits for the sweep lock without holding a thread, runs a pass holding it,
// releases it and hands the pass's result to `done`. Callers start it from a
// task: when no pass runs, the pass runs on the calling thread before this
// returns; otherwise this returns at once and the pass (and `done`) run later
// on a worker of handle.runtime(), after the passes asked for earlier.
using PassDone = std::function<void(AppResult<RefreshSummary>)>;
void sweep_all_sites(AppHandle& handle, AppState& state, PassDone done);
// Runs a pass only when none is running: std::nullopt means busy (nothing ran).
std::optional<AppResult<RefreshSummary>> try_sweep_all_sites(AppHandle& handle, AppState& state);

AppResult<models::SiteOverviewRow> refresh_site(AppState& state, const std::string& site_id);

// ---- Live snapshot commands ---------------------------------------------------------

AppResult<models::AnalyticsSnapshot> fetch_snapshot(AppState& state, const std::string& site_id,
                                                    const models::DateRange& range);
AppResult<std::optional<std::uint32_t>> fetch_visitors_online(AppState& state, const std::string& site_id);

}  // namespace glimmerdash::commands::analytics
