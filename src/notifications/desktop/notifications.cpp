/*
 * Evaluates desktop traffic alerts. gather reads settings, sites and each site's fresh visitor
 * counts, records today's counts as timed observations, and prunes old observations and the
 * cooldown rows of deleted sites. run_pass then loads each site's history, asks the rules for a
 * change alert and a zero-traffic alert, and hands the ones switched on to fire. fire and
 * run_daily_summary share notification_state, which holds one last-fired time per site and kind;
 * the summary uses the site id "*". deliver is the only path to the shell's notification plug-in.
 */
#include "notifications/desktop/notifications.hpp"

#include <ctime>
#include <limits>
#include <string>

#include "cache/cache.hpp"
#include "lib/desktop_handle.hpp"
#include "log/log.hpp"
#include "shell/notification.hpp"
#include "state/state.hpp"

namespace glimmerdash::notifications {
namespace {

using std::chrono::seconds;

// Observation times are compared as this text in SQL (the history DELETE), so every stamp is
// written by this one formatter.
std::string stamp(Instant t) { return models::format_rfc3339(t); }

// Runs one statement with text and number parameters, as given.
AppResult<void> run_statement(sqlite3* db, std::string_view sql, std::initializer_list<std::string_view> texts,
                              std::optional<std::int64_t> number = std::nullopt) {
  auto st = cache::Statement::prepare(db, sql);
  if (!st) return std::unexpected(st.error());
  // Texts bind to ?1, ?2, ... in order and the number to the next index, so the observation insert
  // binds site id, time and visitors as ?1, ?2, ?3. The first failed bind ends the call.
  int i = 1;
  for (auto t : texts)
    if (auto b = st->bind(i++, t); !b) return std::unexpected(b.error());
  if (number)
    if (auto b = st->bind(i, *number); !b) return std::unexpected(b.error());
  return st->run();
}

AppResult<void> record_fired(AppState& state, std::string_view site_id, AlertKind kind, Instant now) {
  auto db = state.db();
  if (!db) return std::unexpected(db.error());
  // The upsert keeps one row per site and kind, holding only the latest time.
  return run_statement(*db,
                       "INSERT INTO notification_state (site_id, kind, last_fired_at) VALUES (?1, ?2, ?3) "
                       "ON CONFLICT (site_id, kind) DO UPDATE SET last_fired_at = excluded.last_fired_at",
                       {site_id, stored_name(kind), stamp(now)});
}

AppResult<std::optional<std::string>> stored_time(AppState& state, std::string_view site_id, AlertKind kind) {
  auto db = state.db();
  if (!db) return std::unexpected(db.error());
  return cache::last_notified_at(*db, site_id, stored_name(kind));
}

struct LocalTime {
  int year, yday, hour;
};
// The local calendar day and hour of an instant, with the offset in force then.
LocalTime local(Instant t) {
  // Only the calendar day and hour in the process's local zone are used. Year and day of year are
  // compared for equality, never subtracted.
  std::time_t tt = std::chrono::system_clock::to_time_t(std::chrono::floor<seconds>(t));
  std::tm tm{};
  ::localtime_r(&tt, &tm);
  return {tm.tm_year, tm.tm_yday, tm.tm_hour};
}

struct Gathered {
  AppSettings settings;
  std::vector<SiteReading> readings;
};

// Settings, readings and the history writes, all in one hold of the store lock.
AppResult<Gathered> gather(AppState& state, Instant now) {
  auto db = state.db();
  if (!db) return std::unexpected(db.error());
  Gathered g;
  auto settings = cache::load_settings(*db);
  if (!settings) return std::unexpected(settings.error());
  g.settings = *settings;
  auto sites = cache::list_sites(*db);
  if (!sites) return std::unexpected(sites.error());
  for (const auto& site : *sites) {
    // A site without a cached snapshot, or with a stale one, keeps an empty reading for that
    // range.
    SiteReading r{site.id, site.name, std::nullopt, std::nullopt};
    auto today = cache::get_latest_snapshot(*db, site.id, models::DateRange::today());
    if (!today) return std::unexpected(today.error());
    if (*today) r.today = fresh_visitors(**today, now);
    auto yesterday = cache::get_latest_snapshot(*db, site.id, models::DateRange::yesterday());
    if (!yesterday) return std::unexpected(yesterday.error());
    if (*yesterday) r.yesterday = fresh_visitors(**yesterday, now);
    g.readings.push_back(std::move(r));
  }
  const std::string at = stamp(now);
  // Only sites with a fresh today reading get an observation. A second pass at the same instant
  // overwrites the count instead of adding a row.
  for (const auto& r : g.readings) {
    if (!r.today) continue;
    // Counts beyond the store's integer range are kept at its largest value.
    auto visitors = static_cast<std::int64_t>(
        std::min<std::uint64_t>(*r.today, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    auto done = run_statement(*db,
                              "INSERT INTO notification_observations (site_id, observed_at, visitors_today) "
                              "VALUES (?1, ?2, ?3) ON CONFLICT (site_id, observed_at) "
                              "DO UPDATE SET visitors_today = excluded.visitors_today",
                              {r.site_id, at}, visitors);
    if (!done) return std::unexpected(done.error());
  }
  if (auto done = run_statement(*db, "DELETE FROM notification_observations WHERE observed_at < ?1",
                                {stamp(now - seconds(kHistorySecs))});
      !done)
    return std::unexpected(done.error());
  // Cooldown rows of sites no longer listed are removed; the summary's row under "*" belongs to no
  // site and is kept.
  if (auto done = run_statement(
          *db, "DELETE FROM notification_state WHERE site_id <> ?1 AND site_id NOT IN (SELECT id FROM sites)",
          {kSummarySiteId});
      !done)
    return std::unexpected(done.error());
  return g;
}

bool switched_on(const AppSettings& s, AlertKind kind) {
  switch (kind) {
    case AlertKind::TrafficSpike: return s.notify_traffic_spike;
    case AlertKind::TrafficDrop: return s.notify_traffic_drop;
    case AlertKind::ZeroTraffic: return s.notify_zero_traffic;
    case AlertKind::DailySummary: return s.notify_daily_summary;
  }
  return false;
}

AppResult<void> run_pass(lib::DesktopHandle& handle, AppState& state, Instant now) {
  auto gathered = gather(state, now);
  if (!gathered) return std::unexpected(gathered.error());
  const AppSettings& s = gathered->settings;
  // This check comes after gather, so observations keep being recorded and pruned while
  // notifications are off.
  if (!s.notifications_enabled) return {};

  const std::int64_t gap = gap_limit_secs(s.refresh_interval_secs);
  const Instant history_start = now - seconds(kHistorySecs);
  for (const auto& reading : gathered->readings) {
    std::vector<Observation> history;
    {
      auto db = state.db();
      if (!db) return std::unexpected(db.error());
      auto loaded = load_history(*db, reading.site_id, history_start);
      if (!loaded) return std::unexpected(loaded.error());
      history = std::move(*loaded);
    }
    // The change alert fires before the zero-traffic alert. An error from fire stops the remaining
    // sites and the summary, but a notification that fails to show does not.
    std::optional<Alert> alerts[] = {
        detect_change(reading, history, now, s.spike_threshold_pct, s.drop_threshold_pct),
        detect_zero_traffic(reading, history, now, s.zero_traffic_hours, gap),
    };
    for (const auto& alert : alerts) {
      if (!alert || !switched_on(s, alert->kind)) continue;
      if (auto fired = fire(handle, state, *alert, now); !fired) return fired;
    }
  }
  // The summary is checked on every pass while the setting is on, whether or not any site alert
  // fired.
  if (s.notify_daily_summary)
    return run_daily_summary(handle, state, gathered->readings, s.daily_summary_hour, now);
  return {};
}

}  // namespace

std::optional<std::uint64_t> fresh_visitors(const models::AnalyticsSnapshot& snapshot, Instant now) {
  auto fetched = models::parse_rfc3339(snapshot.fetched_at);
  if (!fetched) return std::nullopt;
  // An age of 600 s is fresh and 601 s is not. A negative age is refused too.
  auto age = whole_seconds(now, *fetched);
  if (age < 0 || age > kFreshSecs) return std::nullopt;
  return snapshot.metrics.visitors;
}

std::int64_t gap_limit_secs(std::uint64_t refresh_interval_secs) {
  const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The doubling is guarded against int64 overflow. For example, 300 gives 600, which is raised to
  // 900, and 3600 gives 7200. Anything above half the int64 maximum becomes that maximum.
  std::uint64_t twice = refresh_interval_secs > max / 2 ? max : refresh_interval_secs * 2;
  return std::max<std::int64_t>(static_cast<std::int64_t>(twice), kLeastGapLimitSecs);
}

AppResult<std::vector<Observation>> load_history(sqlite3* db, std::string_view site_id, Instant since) {
  auto rows = cache::observations_since(db, site_id, stamp(since));
  if (!rows) return std::unexpected(rows.error());
  std::vector<Observation> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    auto at = models::parse_rfc3339(row.observed_at);
    // A bad row is skipped rather than failing the site's whole history.
    if (!at) {
      log::warn(kLogTarget, "dropping observation with timestamp '" + row.observed_at +
                                "': not a valid RFC 3339 date and time");
      continue;
    }
    out.push_back({row.visitors_today, *at});
  }
  return out;
}

AppResult<void> deliver(lib::DesktopHandle& handle, const Alert& alert) {
  // Starting as an error sends a missing plug-in down the same path as a failed show. The shell's
  // text goes only to the log, and the caller gets the fixed advice in kCannotShow.
  shell::Result<void> shown = std::unexpected(std::string("the notification plug-in is not registered"));
  if (auto* plugin = handle.app().plugin<shell::NotificationPlugin>()) shown = plugin->show({alert.title, alert.body});
  if (!shown) {
    log::warn(kLogTarget, "cannot show notification: " + shown.error());
    return std::unexpected(AppError::internal(std::string(kCannotShow)));
  }
  return {};
}

AppResult<void> fire(lib::DesktopHandle& handle, AppState& state, const Alert& alert, Instant now) {
  auto last = stored_time(state, alert.site_id, alert.kind);
  if (!last) return std::unexpected(last.error());
  if (*last) {
    // A time that does not parse counts as none; one later than now as running.
    if (auto at = models::parse_rfc3339(**last); at && now - *at < cooldown(alert.kind)) {
      log::debug(kLogTarget, std::string(stored_name(alert.kind)) + " for " + alert.site_id +
                                 " suppressed: still in cooldown");
      return {};
    }
  }
  // A failed show is logged, not returned, so the pass goes on to the next alert.
  if (auto shown = deliver(handle, alert); !shown)
    log::error(kLogTarget, "could not show the " + std::string(stored_name(alert.kind)) +
                               " notification: " + shown.error().message());
  else
    log::info(kLogTarget, "notified: " + alert.title + " - " + alert.body);
  // A notification that failed to show starts its cooldown too.
  return record_fired(state, alert.site_id, alert.kind, now);
}

AppResult<void> run_daily_summary(lib::DesktopHandle& handle, AppState& state, std::span<const SiteReading> readings,
                                  std::uint32_t daily_summary_hour, Instant now) {
  auto last = stored_time(state, kSummarySiteId, AlertKind::DailySummary);
  if (!last) return std::unexpected(last.error());
  std::optional<Instant> at;
  // An absent and an unreadable stored time both lead to the start-the-clock branch.
  if (*last) at = models::parse_rfc3339(**last);
  // The first pass with the summary on only starts its clock.
  if (!at) return record_fired(state, kSummarySiteId, AlertKind::DailySummary, now);

  LocalTime then = local(*at), today = local(now);
  // With hour 9 and the last summary at 21:00 local yesterday, a pass today at 08:30 stops at the
  // hour test. A pass at 09:05 builds the summary, and fire's cooldown still applies.
  if (then.year == today.year && then.yday == today.yday) return {};
  if (static_cast<std::uint32_t>(today.hour) < daily_summary_hour) return {};
  auto summary = build_daily_summary(readings);
  // Nothing is recorded on a skip, so the next pass after the hour tries again.
  if (!summary) {
    log::info(kLogTarget, "daily summary skipped: no site reported yesterday's traffic");
    return {};
  }
  return fire(handle, state, *summary, now);
}

void evaluate_at(lib::DesktopHandle& handle, AppState& state, Instant now) {
  if (auto done = run_pass(handle, state, now); !done)
    log::warn(kLogTarget, "notification check failed: " + done.error().message());
}

void evaluate(lib::DesktopHandle& handle, AppState& state) {
  evaluate_at(handle, state, std::chrono::system_clock::now());
}

AppResult<void> send_test(lib::DesktopHandle& handle) {
  // The site id and kind only fill the Alert; deliver reads just its title and body.
  return deliver(handle, Alert{std::string(kSummarySiteId), std::string(kTestTitle), std::string(kTestBody),
                               AlertKind::TrafficSpike});
}

void install(lib::DesktopHandle& handle) {
  // The callback captures the handle by reference and is stored in that same handle.
  handle.on_send_test_notification = [&handle] { return send_test(handle); };
}

}  // namespace glimmerdash::notifications
