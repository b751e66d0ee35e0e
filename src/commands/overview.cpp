// Overview rows and their trends, built from the local store alone.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <set>

#include "commands/analytics.hpp"
#include "log/log.hpp"
#include "state/state.hpp"

namespace glimmerdash::commands::analytics {

using std::chrono::system_clock;

std::vector<notifications::Observation> baseline_sample(std::span<const cache::ObservationRow> rows) {
  std::vector<notifications::Observation> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    auto at = models::parse_rfc3339(row.observed_at);
    if (!at) {
      log::warn(kLogTarget, "dropping observation with timestamp '" + row.observed_at +
                                "': not an RFC 3339 date and time");
      continue;
    }
    out.push_back({row.visitors_today, *at});
  }
  return out;
}

std::vector<std::uint64_t> seven_day_baseline(std::span<const models::TimeseriesPoint> points) {
  std::vector<std::uint64_t> out;
  if (points.empty()) return out;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) out.push_back(points[i].visitors);
  return out;
}

std::uint64_t median(std::vector<std::uint64_t> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto n = values.size();
  if (n % 2 == 1) return values[n / 2];
  double mid = (static_cast<double>(values[n / 2 - 1]) + static_cast<double>(values[n / 2])) * 0.5;
  double r = std::round(mid);
  if (r >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

models::TrendComparison compare(std::uint64_t today, std::uint64_t baseline, models::TrendBasis basis) {
  models::TrendComparison t;
  if (baseline >= kLeastPctBaseline) {
    double td = static_cast<double>(today);
    double bd = static_cast<double>(baseline);
    t.change_pct = (td - bd) / bd * 100.0;
  }
  __int128 diff = static_cast<__int128>(today) - static_cast<__int128>(baseline);
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  t.change_absolute = diff < lo ? lo : diff > hi ? hi : static_cast<std::int64_t>(diff);
  t.baseline_visitors = baseline;
  t.basis = basis;
  return t;
}

namespace {

bool is_stale(const std::optional<std::string>& last_fetched, std::uint64_t interval, system_clock::time_point now) {
  if (interval == 0) return false;
  if (!last_fetched) return true;
  auto at = models::parse_rfc3339(*last_fetched);
  if (!at) {
    log::warn(kLogTarget, "cached timestamp '" + *last_fetched + "' is not RFC 3339; treating as stale");
    return true;
  }
  auto age = notifications::whole_seconds(now, *at);
  if (age < 0) return true;
  return static_cast<std::uint64_t>(age) > interval;
}

// Warns the first time a message is given for this key in this process: the
// overview is rebuilt on every redraw, and one broken row must not flood the log.
void warn_once(sqlite3* db, const std::string& key, const std::string& message) {
  static std::mutex mutex;
  static std::set<std::string> given;
  const char* file = sqlite3_db_filename(db, "main");
  {
    std::lock_guard lock(mutex);
    if (!given.insert((file ? std::string(file) : std::string()) + "\n" + key).second) return;
  }
  log::warn(kLogTarget, message);
}

// A cached snapshot that cannot be read counts as missing: the row shows no
// numbers until the next refresh writes a good one, and the program keeps
// running. The payload and the reader's message (which may quote it) stay out
// of the log; the row is not deleted.
AppResult<std::shared_ptr<const models::AnalyticsSnapshot>> cached_snapshot(sqlite3* db, const std::string& site_id,
                                                                            const models::DateRange& range) {
  auto snapshot = cache::get_latest_snapshot_shared(db, site_id, range);
  if (snapshot || snapshot.error().kind != AppError::Kind::Serialization) return snapshot;
  warn_once(db, "snapshot\n" + site_id + "\n" + range.fmt(),
            "ignoring the unreadable cached " + range.fmt() + " snapshot of site " + site_id +
                " until the next refresh replaces it");
  return std::shared_ptr<const models::AnalyticsSnapshot>{};
}

// The same-time-yesterday window of a moment, its ends in the stored form.
struct TrendWindow {
  system_clock::time_point target;
  std::string start, end;
};

TrendWindow trend_window(system_clock::time_point now) {
  auto target = now - std::chrono::seconds(kOneDaySecs);
  return {target, models::format_rfc3339(target - std::chrono::seconds(kSampleWindowSecs)),
          models::format_rfc3339(target + std::chrono::seconds(kSampleWindowSecs))};
}

AppResult<models::SiteOverviewRow> build_row_in(sqlite3* db, models::AnalyticsSite site,
                                                std::uint64_t refresh_interval_secs, system_clock::time_point now,
                                                const TrendWindow& window) {
  auto today = cached_snapshot(db, site.id, models::DateRange::today());
  if (!today) return std::unexpected(today.error());
  auto yesterday = cached_snapshot(db, site.id, models::DateRange::yesterday());
  if (!yesterday) return std::unexpected(yesterday.error());
  auto week = cached_snapshot(db, site.id, models::DateRange::last7());
  if (!week) return std::unexpected(week.error());

  models::SiteOverviewRow row;
  // The latest of the three fetch times, compared as text; ties keep the earlier.
  for (const auto* snap : {&*today, &*yesterday, &*week}) {
    if (!*snap) continue;
    const auto& at = (*snap)->fetched_at;
    if (!row.last_fetched || at > *row.last_fetched) row.last_fetched = at;
  }
  if (*week) row.sparkline = (*week)->visitors_timeseries;

  // Same time yesterday: read for every row, also without a today snapshot.
  const auto& target = window.target;
  std::optional<notifications::Observation> sample;
  auto observed = cache::observations_between(db, site.id, window.start, window.end);
  if (!observed) {
    log::warn(kLogTarget, "no trend baseline for " + site.id + ": " + observed.error().message());
  } else {
    auto history = baseline_sample(*observed);
    sample = notifications::sample_near(history, target, kSampleWindowSecs);
  }

  if (*today) {
    const auto& m = (*today)->metrics;
    row.visitors_online = m.visitors_online;
    row.visitors_today = m.visitors;
    if (sample) {
      row.trend = compare(m.visitors, sample->visitors, models::TrendBasis::SameTimeYesterday);
    } else if (*week && (*week)->visitors_timeseries.size() >= kLeastSeriesPoints) {
      auto b = median(seven_day_baseline((*week)->visitors_timeseries));
      row.trend = compare(m.visitors, b, models::TrendBasis::SevenDayMedian);
    }
  }
  if (*yesterday) row.visitors_yesterday = (*yesterday)->metrics.visitors;
  row.is_stale = is_stale(row.last_fetched, refresh_interval_secs, now);
  row.site = std::move(site);
  return row;
}

}  // namespace

AppResult<models::SiteOverviewRow> build_row_at(sqlite3* db, models::AnalyticsSite site,
                                                std::uint64_t refresh_interval_secs, system_clock::time_point now) {
  return build_row_in(db, std::move(site), refresh_interval_secs, now, trend_window(now));
}

AppResult<models::SiteOverviewRow> build_row(sqlite3* db, models::AnalyticsSite site,
                                             std::uint64_t refresh_interval_secs) {
  return build_row_at(db, std::move(site), refresh_interval_secs, system_clock::now());
}

AppResult<std::vector<models::SiteOverviewRow>> overview_rows(AppState& state) {
  auto db = state.db();
  if (!db) return std::unexpected(db.error());
  // One read transaction for all rows: the file lock is taken once instead of
  // once per statement, and every row sees the same state of the store.
  auto reading = cache::Transaction::begin(*db);
  // Unreadable settings leave the overview (and the tray built from it) with
  // the default interval; the settings page shows their error, from where
  // the user can still clear the data.
  std::uint64_t interval = models::AppSettings{}.refresh_interval_secs;
  if (auto settings = cache::load_settings(*db)) {
    interval = settings->refresh_interval_secs;
  } else if (settings.error().kind == AppError::Kind::Serialization) {
    warn_once(*db, "settings", "could not read the settings; the overview uses the default refresh interval");
  } else {
    return std::unexpected(settings.error());
  }
  auto sites = cache::list_sites(*db);
  if (!sites) return std::unexpected(sites.error());
  std::vector<models::SiteOverviewRow> rows;
  rows.reserve(sites->size());
  // Every row of one call has the same moment, so the same trend window.
  auto now = system_clock::now();
  const TrendWindow window = trend_window(now);
  for (auto& site : *sites) {
    auto row = build_row_in(*db, std::move(site), interval, now, window);
    if (!row) return std::unexpected(row.error());
    rows.push_back(std::move(*row));
  }
  if (reading) (void)reading->commit();
  return rows;
}

AppResult<models::SiteOverviewRow> refreshed_row(AppState& state, const std::string& site_id,
                                                 std::uint64_t refresh_interval_secs) {
  auto db = state.db();
  if (!db) return std::unexpected(db.error());
  // One read transaction for the row's five reads, as for the overview's rows.
  auto reading = cache::Transaction::begin(*db);
  auto site = cache::get_site(*db, site_id);
  if (!site) return std::unexpected(site.error());
  auto row = build_row(*db, std::move(*site), refresh_interval_secs);
  if (reading) (void)reading->commit();
  return row;
}

}  // namespace glimmerdash::commands::analytics
