/*
 * Runs the periodic refresh of all sites on a runtime worker. After an initial sleep, each pass
 * tries a sweep, logs its outcome, and runs the notification check when the sweep completes. It
 * then reads the interval from the stored settings and waits on the shared Notify. With an
 * interval of 0 it waits for a wake-up alone; otherwise it waits at most the interval. Notify
 * keeps a signal given while nobody waits, so a wake-up that arrives mid-pass ends the next wait
 * at once.
 */
#include "scheduler/scheduler.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "cache/cache.hpp"
#include "commands/analytics.hpp"
#include "lib/desktop_handle.hpp"
#include "log/log.hpp"
#include "notifications/desktop/notifications.hpp"
#include "runtime/runtime.hpp"
#include "state/state.hpp"

namespace glimmerdash::scheduler {
namespace {

using std::chrono::milliseconds;

// The wait of an interval, saturating instead of overflowing for huge values.
milliseconds wait_length(std::chrono::seconds interval, milliseconds second) {
  // For example, 300 s with a 1000 ms second gives 300000 ms. A count above the maximum divided by
  // the unit returns the maximum instead of overflowing. A zero or negative input gives zero,
  // which makes the wait return at once.
  const auto max = std::numeric_limits<milliseconds::rep>::max();
  auto secs = interval.count();
  auto unit = second.count();
  if (secs <= 0 || unit <= 0) return milliseconds(0);
  if (secs > max / unit) return milliseconds(max);
  return milliseconds(secs * unit);
}

// True when a wake-up (arriving now or stored before) ended the wait; none
// waits for the wake-up alone.
bool wait_for_wakeup(runtime::Notify& notify, std::optional<milliseconds> limit) {
  if (!limit) {
    notify.wait();
    return true;
  }
  // In slices of a day, so that no deadline passes the clock's range.
  const milliseconds slice = std::chrono::hours(24);
  const auto start = std::chrono::steady_clock::now();
  milliseconds left = *limit;
  while (left > milliseconds(0)) {
    if (notify.wait_for(std::min(left, slice))) return true;
    // The time left is recomputed from the fixed start, so the total wait stays at the limit
    // however the slices end.
    auto elapsed = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    left = *limit - elapsed;
  }
  // A limit of zero returns false without waiting at all.
  return false;
}

}  // namespace

std::chrono::seconds refresh_interval(AppState& state) {
  auto fallback = [](const AppError& e) {
    log::warn(kLogTarget, "cannot read refresh interval (" + e.message() + "); using " +
                              std::to_string(kFallbackIntervalSecs) + "s");
    return std::chrono::seconds(kFallbackIntervalSecs);
  };
  std::uint64_t secs = 0;
  {
    auto db = state.db();
    if (!db) return fallback(db.error());
    auto settings = cache::load_settings(*db);
    if (!settings) return fallback(settings.error());
    secs = settings->refresh_interval_secs;
  }
  const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::seconds::rep>::max());
  // The value is clamped so that a stored value above the signed range, such as 2^64-1, becomes
  // the largest count instead of wrapping negative.
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::min(secs, max)));
}

void run(lib::DesktopHandle& handle, std::shared_ptr<runtime::Notify> notify, Timings timings, std::stop_token stop) {
  // A wake-up during the first wait does not shorten it; it stays stored.
  std::this_thread::sleep_for(timings.first_wait);
  while (!stop.stop_requested()) {
    AppState& state = handle.state();
    // An empty result means another sweep was already running. Otherwise the result holds either
    // this pass's summary or its error.
    auto pass = commands::analytics::try_sweep_all_sites(handle, state);
    if (!pass) {
      log::info(kLogTarget, "scheduled refresh skipped: a refresh is already running");
    } else if (*pass) {
      const auto& s = **pass;
      log::info(kLogTarget, "scheduled refresh: " + std::to_string(s.refreshed) + "/" + std::to_string(s.total) +
                                " sites updated, " + std::to_string(s.failed) + " failed");
      // Notifications are evaluated only after a completed sweep, not after a skipped or failed
      // one.
      notifications::evaluate(handle, state);
    } else {
      log::warn(kLogTarget, "scheduled refresh failed: " + pass->error().message());
    }
    // Checked again so that a stop requested during the pass skips the wait.
    if (stop.stop_requested()) break;

    // The interval is read again every cycle, so a changed setting applies from the next wait.
    auto interval = refresh_interval(state);
    if (interval.count() == 0) {
      log::debug(kLogTarget, "auto-refresh is off; waiting for a settings change");
      // From here, only a wake-up continues the loop; there is no timeout.
      wait_for_wakeup(*notify, std::nullopt);
    } else if (wait_for_wakeup(*notify, wait_length(interval, timings.second))) {
      log::debug(kLogTarget, "refresh cycle restarted early");
    }
  }
}

void spawn(lib::DesktopHandle& handle, Timings timings) {
  std::shared_ptr<runtime::Notify> notify = handle.state().refresh_notify_shared();
  // Nobody waits for the loop or stops it: it ends with the process.
  handle.runtime().spawn([&handle, notify = std::move(notify), timings] { run(handle, notify, timings); });
  log::info(kLogTarget, "background refresh scheduler started");
}

}  // namespace glimmerdash::scheduler
