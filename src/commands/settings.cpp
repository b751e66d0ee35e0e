/*
 * Reads and changes the app settings stored in the local database, clears all stored data, and
 * forwards the test notification. A change loads the stored settings, applies the patch to a copy
 * with bounds checks, and saves that copy, all while the store lock is held. The scheduler is
 * woken only after that lock is released. clear_all_data empties four tables inside one
 * transaction.
 */
#include "commands/settings.hpp"

#include "cache/cache.hpp"
#include "log/log.hpp"
#include "state/handle.hpp"
#include "state/state.hpp"

namespace glimmerdash::commands::settings {

namespace {

constexpr std::string_view kTarget = "glimmerdash_lib::commands::settings";

// Applies the patch to the loaded settings, field by field in the fixed order.
AppResult<void> apply(AppSettings& s, const SettingsPatch& p) {
  // Every refusal is an InvalidInput error whose text is shown to the user as it stands.
  auto refuse = [](std::string text) { return std::unexpected(AppError::invalid_input(std::move(text))); };
  // 0 means manual refresh and any other value under 60 is refused, so 30 fails while 0 and 60
  // pass.
  if (p.refresh_interval_secs) {
    auto v = *p.refresh_interval_secs;
    if (v != 0 && v < 60) return refuse("Refresh interval must be 0 (manual) or at least 60 seconds.");
    s.refresh_interval_secs = v;
  }
  if (p.refresh_concurrency) {
    auto v = *p.refresh_concurrency;
    if (v < 1 || v > 16) return refuse("Refresh concurrency must be between 1 and 16.");
    s.refresh_concurrency = v;
  }
  if (p.theme) s.theme = *p.theme;
  if (p.launch_at_login) s.launch_at_login = *p.launch_at_login;
  if (p.notifications_enabled) s.notifications_enabled = *p.notifications_enabled;
  if (p.notify_traffic_spike) s.notify_traffic_spike = *p.notify_traffic_spike;
  if (p.notify_traffic_drop) s.notify_traffic_drop = *p.notify_traffic_drop;
  if (p.notify_zero_traffic) s.notify_zero_traffic = *p.notify_zero_traffic;
  if (p.notify_daily_summary) s.notify_daily_summary = *p.notify_daily_summary;
  if (p.spike_threshold_pct) {
    auto v = *p.spike_threshold_pct;
    if (v < 10 || v > 1000) return refuse("Spike threshold must be between 10% and 1000%.");
    s.spike_threshold_pct = v;
  }
  if (p.drop_threshold_pct) {
    auto v = *p.drop_threshold_pct;
    if (v < 10 || v > 99) return refuse("Drop threshold must be between 10% and 99%.");
    s.drop_threshold_pct = v;
  }
  if (p.zero_traffic_hours) {
    auto v = *p.zero_traffic_hours;
    if (v < 1 || v > 24) return refuse("The no-traffic window must be between 1 and 24 hours.");
    s.zero_traffic_hours = v;
  }
  if (p.daily_summary_hour) {
    auto v = *p.daily_summary_hour;
    if (v > 23) return refuse("The daily summary hour must be between 0 and 23.");
    s.daily_summary_hour = v;
  }
  if (p.crash_reporting) s.crash_reporting = *p.crash_reporting;
  if (p.onboarding_complete) s.onboarding_complete = *p.onboarding_complete;
  return {};
}

}  // namespace

AppResult<AppSettings> get_settings(AppState& state) {
  auto db = state.db();
  if (!db) return std::unexpected(db.error());
  return cache::load_settings(*db);
}

AppResult<AppSettings> update_settings(AppState& state, const SettingsPatch& patch) {
  // The patch is applied to a copy. If apply refuses a field midway, the fields it already set are
  // dropped with the copy and nothing is saved.
  AppSettings next;
  {
    auto db = state.db();
    if (!db) return std::unexpected(db.error());
    auto current = cache::load_settings(*db);
    if (!current) return std::unexpected(current.error());
    next = *current;
    if (auto r = apply(next, patch); !r) return std::unexpected(r.error());
    if (auto r = cache::save_settings(*db, next); !r) return std::unexpected(r.error());
  }
  // This runs after the block has closed and the store lock is released. Any patch carrying the
  // interval wakes the scheduler, even when the value is unchanged.
  if (patch.refresh_interval_secs) state.refresh_notify().notify_one();
  return next;
}

AppResult<void> clear_all_data(AppState& state) {
  auto db = state.db();
  if (!db) return std::unexpected(db.error());
  // All four deletes share this transaction. A failing delete returns before commit, so none of
  // the deletes is committed.
  auto tx = cache::Transaction::begin(*db);
  if (!tx) return std::unexpected(tx.error());
  for (const char* sql : {"DELETE FROM sites", "DELETE FROM credentials", "DELETE FROM settings",
                          "DELETE FROM notification_state"}) {
    if (auto r = cache::exec(*db, sql); !r) return std::unexpected(r.error());
  }
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  log::info(kTarget, "cleared all local data at the user's request");
  return {};
}

AppResult<void> send_test_notification(AppHandle& handle) { return handle.send_test_notification(); }

}  // namespace glimmerdash::commands::settings
