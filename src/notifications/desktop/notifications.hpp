#pragma once
// The desktop notifications: the pass that follows each completed scheduled
// refresh (observation history, traffic rules, cooldowns, daily summary) and
// the test notification, shown through the shell's notification plug-in.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "error/error.hpp"
#include "models/models.hpp"
#include "notifications/rules/rules.hpp"

namespace glimmerdash {
class AppState;
}
namespace glimmerdash::lib {
class DesktopHandle;
}

namespace glimmerdash::notifications {

inline constexpr std::string_view kLogTarget = "glimmerdash_lib::notifications";
// A cached snapshot gives a reading when fetched at most this long before the pass.
inline constexpr std::int64_t kFreshSecs = 600;
// Observations kept, and the history loaded for each site (50 h).
inline constexpr std::int64_t kHistorySecs = 180000;
inline constexpr std::int64_t kLeastGapLimitSecs = 900;
// The site id under which the daily summary keeps its time.
inline constexpr std::string_view kSummarySiteId = "*";

inline constexpr std::string_view kTestTitle = "Test notification from Glimmerdash";
inline constexpr std::string_view kTestBody =
    "This is a test. Real alerts arrive here when your traffic spikes, drops, or goes quiet.";
inline constexpr std::string_view kCannotShow =
    "Could not show a notification. Allow notifications for Glimmerdash in your system settings, then try again.";

// One pass at the current time; every failure is logged inside.
void evaluate(lib::DesktopHandle& handle, AppState& state);
// The same at a given instant.
void evaluate_at(lib::DesktopHandle& handle, AppState& state, Instant now);

// The fixed test notification: no settings, no cooldown, nothing recorded.
AppResult<void> send_test(lib::DesktopHandle& handle);

AppResult<void> run_daily_summary(lib::DesktopHandle& handle, AppState& state, std::span<const SiteReading> readings,
                                  std::uint32_t daily_summary_hour, Instant now);
// Shows an alert unless its cooldown runs; records the time whether shown or not.
AppResult<void> fire(lib::DesktopHandle& handle, AppState& state, const Alert& alert, Instant now);
// Title and body to the desktop's notification service.
AppResult<void> deliver(lib::DesktopHandle& handle, const Alert& alert);

// The site's observations from `since` on, ascending; unreadable times are
// dropped with a warning.
AppResult<std::vector<Observation>> load_history(sqlite3* db, std::string_view site_id, Instant since);

// The visitors of a cached snapshot fetched between 0 and 600 s before `now`.
std::optional<std::uint64_t> fresh_visitors(const models::AnalyticsSnapshot& snapshot, Instant now);
// max(2 x interval, 900) seconds, the product saturating.
std::int64_t gap_limit_secs(std::uint64_t refresh_interval_secs);

// Makes the handle's test notification go through send_test.
void install(lib::DesktopHandle& handle);

}  // namespace glimmerdash::notifications
