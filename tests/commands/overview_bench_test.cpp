// Benchmark of fetch_overview (disabled in the suite; run with
// --gtest_also_run_disabled_tests --gtest_filter='OverviewBench*'). It prints
// figures and asserts only correctness.
//
// The command runs through the dispatcher over a full cache at 50, 200 and
// 1,000 sites. Its reference, measured in the same run and taken in turns with
// it, is the same SELECTs run alone: the settings row, the site list, and per
// site the three newest-snapshot reads and the observation range, on
// statements prepared once and reset between uses, every row stepped and its
// columns read, without decoding anything. GD_BENCH_RUNS sets the number of
// timed runs per size (default 15), GD_BENCH_SITES the sizes (default
// "50,200,1000").
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/dispatch.hpp"
#include "fixture.hpp"

namespace glimmerdash::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds as a double, so sub-millisecond timings keep their fraction.
double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// What the refresh pass stores for a site: overview snapshots of today (with
// visitors online), yesterday and the last seven days (a daily series), plus
// an older full snapshot of today, as left by a visit to the site's page.
void fill_site(sqlite3* db, const std::string& site_id, int n, const std::string& now) {
  // Builds an Overview-detail snapshot for the given range with site and fetch time set, metrics
  // left at their defaults.
  auto overview = [&](models::DateRange range) {
    models::AnalyticsSnapshot s;
    s.site_id = site_id;
    s.date_range = range;
    s.detail = models::SnapshotDetail::Overview;
    s.fetched_at = now;
    return s;
  };
  auto today = overview(models::DateRange::today());
  // Metrics vary with n so sites differ: n = 12 gives 112 visitors, 312 pageviews and 1 + 12 % 9 =
  // 4 online.
  today.metrics.visitors = 100 + n;
  today.metrics.pageviews = 300 + n;
  today.metrics.visitors_online = 1 + n % 9;
  auto yesterday = overview(models::DateRange::yesterday());
  yesterday.metrics.visitors = 90 + n;
  yesterday.metrics.pageviews = 250 + n;
  auto week = overview(models::DateRange::last7());
  for (int d = 1; d <= 7; ++d)
    week.visitors_timeseries.push_back({"2026-12-0" + std::to_string(d), static_cast<std::uint64_t>(80 + d + n % 50),
                                        static_cast<std::uint64_t>(200 + d)});
  // A Full-detail copy of today with the same range, its own fetched_at and top lists of five
  // entries each.
  auto full = today;
  full.detail = models::SnapshotDetail::Full;
  full.fetched_at = "2026-12-01T08:00:00+00:00";
  full.metrics.bounce_rate = 41.5;
  full.metrics.avg_duration = 73.25;
  for (int i = 0; i < 5; ++i) {
    full.top_pages.push_back({"/page/" + std::to_string(i), static_cast<std::uint64_t>(50 - i), 10.0});
    full.top_sources.push_back({"source-" + std::to_string(i), static_cast<std::uint64_t>(40 - i), std::nullopt});
    full.top_countries.push_back({"Country " + std::to_string(i), static_cast<std::uint64_t>(30 - i), 5.0});
    full.top_browsers.push_back({"Browser " + std::to_string(i), static_cast<std::uint64_t>(20 - i), 2.5});
  }
  full.visitors_timeseries = week.visitors_timeseries;
  // ASSERT in this void helper returns from fill_site on failure and marks the test failed.
  for (const auto* s : {&full, &today, &yesterday, &week}) ASSERT_TRUE(cache::put_snapshot(db, *s).has_value());
}

// The same SELECTs as the overview, prepared once.
struct RawReads {
  // Prepare failures are reported with EXPECT and leave a null statement.
  explicit RawReads(sqlite3* db) : db(db) {
    auto prep = [&](const char* sql) {
      sqlite3_stmt* st = nullptr;
      EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sql;
      return st;
    };
    settings = prep("SELECT value FROM settings WHERE key = ?1");
    sites = prep(
        "SELECT id, provider, provider_site_id, name, domain, credential_ref, is_favorite, last_fetched FROM sites "
        "ORDER BY is_favorite DESC, name COLLATE NOCASE ASC");
    latest = prep(
        "SELECT payload FROM snapshots WHERE site_id = ?1 AND date_range = ?2 ORDER BY fetched_at DESC LIMIT 1");
    observations = prep(
        "SELECT observed_at, visitors_today FROM notification_observations WHERE site_id = ?1 AND observed_at >= ?2 "
        "AND observed_at <= ?3 ORDER BY observed_at ASC");
  }
  ~RawReads() {
    // sqlite3_finalize is a no-op on a null statement, so one left by a failed prepare needs no
    // check.
    for (auto* st : {settings, sites, latest, observations}) sqlite3_finalize(st);
  }

  // Steps every row and sums a cheap figure per column: the low bit of each integer and the byte
  // length of each non-null text, so a row of 7 and "abc" adds 1 + 3 = 4. The reset keeps the
  // bindings for the next use.
  static std::size_t drain(sqlite3_stmt* st) {
    std::size_t bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        if (sqlite3_column_type(st, c) == SQLITE_INTEGER) {
          bytes += static_cast<std::size_t>(sqlite3_column_int64(st, c)) & 1;
        } else if (sqlite3_column_text(st, c)) {
          bytes += static_cast<std::size_t>(sqlite3_column_bytes(st, c));
        }
      }
    }
    sqlite3_reset(st);
    return bytes;
  }

  // Answers the number of bytes read, so nothing is optimised away.
  std::size_t run(const std::string& start, const std::string& end) {
    std::size_t bytes = 0;
    // One deferred transaction around all reads, so they see one state of the database.
    sqlite3_exec(db, "BEGIN DEFERRED", nullptr, nullptr, nullptr);
    // SQLITE_STATIC means sqlite does not copy the text; every bound buffer here (literal, id,
    // period, start, end) lives until drain has stepped the statement.
    sqlite3_bind_text(settings, 1, "app_settings", -1, SQLITE_STATIC);
    bytes += drain(settings);
    std::vector<std::string> ids;
    while (sqlite3_step(sites) == SQLITE_ROW) {
      // The id is copied because column text is only valid until the next step or reset.
      ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(sites, 0)));
      // Columns 1 to 7 count only text values; integers and nulls add nothing.
      for (int c = 1; c < 8; ++c)
        if (sqlite3_column_type(sites, c) == SQLITE_TEXT) bytes += static_cast<std::size_t>(sqlite3_column_bytes(sites, c));
    }
    sqlite3_reset(sites);
    // Per site three newest-snapshot reads and one observation range, so 1,000 sites make 4,000
    // statement runs after the two opening ones.
    for (const auto& id : ids) {
      for (const char* period : {"today", "yesterday", "7d"}) {
        sqlite3_bind_text(latest, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
        sqlite3_bind_text(latest, 2, period, -1, SQLITE_STATIC);
        bytes += drain(latest);
      }
      sqlite3_bind_text(observations, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
      sqlite3_bind_text(observations, 2, start.data(), static_cast<int>(start.size()), SQLITE_STATIC);
      sqlite3_bind_text(observations, 3, end.data(), static_cast<int>(end.size()), SQLITE_STATIC);
      bytes += drain(observations);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    return bytes;
  }

  sqlite3* db;
  sqlite3_stmt* settings = nullptr;
  sqlite3_stmt* sites = nullptr;
  sqlite3_stmt* latest = nullptr;
  sqlite3_stmt* observations = nullptr;
};

struct Spread {
  double median, best, worst;
};
Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // The median is the element at size / 2: with 15 runs the eighth fastest, with an even count the
  // upper of the middle two; runs is at least 3, so v is never empty.
  return {v[v.size() / 2], v.front(), v.back()};
}

class OverviewBench : public CommandsTest {};

TEST_F(OverviewBench, DISABLED_DispatcherAgainstTheRawReads) {
  // Unset gives 15; a value below 3, or one atoi reads as 0, becomes 3.
  const int runs = std::getenv("GD_BENCH_RUNS") ? std::max(3, std::atoi(std::getenv("GD_BENCH_RUNS"))) : 15;
  auto ref = clicky_login("c");
  int stored = 0;
  std::printf("fetch_overview through the dispatcher against the same SELECTs alone (%d runs each, in turns)\n", runs);
  std::vector<int> sizes;
  // Splits on commas; an empty or non-numeric entry becomes 1 through max, and the last entry ends
  // the loop by emptying list.
  for (std::string list = std::getenv("GD_BENCH_SITES") ? std::getenv("GD_BENCH_SITES") : "50,200,1000";
       !list.empty();) {
    auto comma = list.find(',');
    sizes.push_back(std::max(1, std::atoi(list.substr(0, comma).c_str())));
    list = comma == std::string::npos ? "" : list.substr(comma + 1);
  }
  // Ascending order lets stored carry over: each size only inserts the sites beyond the previous
  // one, 150 more going from 50 to 200.
  std::sort(sizes.begin(), sizes.end());
  for (int sites : sizes) {
    {
      auto db = state().db();
      ASSERT_TRUE(db.has_value());
      auto tx = cache::Transaction::begin(*db);
      ASSERT_TRUE(tx.has_value());
      const auto now = std::chrono::system_clock::now();
      const std::string fetched = models::format_rfc3339(now - std::chrono::minutes(1));
      // Observations lie 24 hours minus 3 minutes back, inside the 2,700-second window on either
      // side of 24 hours ago used by the raw reads.
      const std::string observed = models::format_rfc3339(now - std::chrono::hours(24) + std::chrono::minutes(3));
      for (; stored < sites; ++stored) {
        auto n = std::to_string(stored);
        auto site = cache::insert_site(*db, {models::Provider::Clicky, n, "Site " + n, "site" + n + ".example", ref,
                                             stored % 10 == 0});
        ASSERT_TRUE(site.has_value());
        fill_site(*db, site->id, stored, fetched);
        auto st = cache::Statement::prepare(
            *db, "INSERT INTO notification_observations (site_id, observed_at, visitors_today) VALUES (?1, ?2, ?3)");
        ASSERT_TRUE(st && st->bind(1, site->id) && st->bind(2, observed) && st->bind(3, std::int64_t{90 + stored}) &&
                    st->run());
      }
      ASSERT_TRUE(tx->commit().has_value());
    }

    // The answer is read right after command_handler returns, so the checks below require
    // fetch_overview to answer before it returns.
    auto through_dispatcher = [&] {
      std::optional<Answer> answer;
      commands::command_handler(handle, "fetch_overview", Json::object(), [&](Answer a) { answer = std::move(a); });
      return answer;
    };
    auto t0 = Clock::now();
    // The first call is timed on its own as the cold figure and left out of the spread.
    auto first = through_dispatcher();
    double cold = ms_since(t0);
    ASSERT_TRUE(first && first->has_value());
    ASSERT_EQ((*first)->size(), static_cast<std::size_t>(sites));
    // Spot-checks that the first row carries a trend object and a visitorsOnline value.
    ASSERT_TRUE((**first)[0]["trend"].is_object());
    ASSERT_FALSE((**first)[0]["visitorsOnline"].is_null());

    std::vector<double> raw_ms, cmd_ms, ratios;
    std::size_t sink = 0;
    {
      sqlite3* conn = state().db().value().get();
      RawReads raw(conn);
      const auto target = std::chrono::system_clock::now() - std::chrono::hours(24);
      const auto start = models::format_rfc3339(target - std::chrono::seconds(2700));
      const auto end = models::format_rfc3339(target + std::chrono::seconds(2700));
      {
        // A db() handle is held around each raw run while the bare connection is used directly.
        auto held = state().db();
        sink += raw.run(start, end);  // warm, like the command's first call
      }
      // Each round times the raw reads and then the command and records their ratio, so slow
      // phases of the machine weigh on both.
      for (int r = 0; r < runs; ++r) {
        {
          auto held = state().db();
          auto t = Clock::now();
          sink += raw.run(start, end);
          raw_ms.push_back(ms_since(t));
        }
        auto t = Clock::now();
        auto answer = through_dispatcher();
        cmd_ms.push_back(ms_since(t));
        ASSERT_TRUE(answer && answer->has_value());
        ASSERT_EQ((*answer)->size(), static_cast<std::size_t>(sites));
        ratios.push_back(cmd_ms.back() / raw_ms.back());
      }
    }
    // A nonzero sink shows the raw reads returned data.
    ASSERT_GT(sink, 0u);
    auto r = spread(raw_ms), c = spread(cmd_ms), q = spread(ratios);
    std::printf("  %4d sites: raw reads %.2f ms (%.2f-%.2f), fetch_overview %.2f ms (%.2f-%.2f), first call %.2f ms\n",
                sites, r.median, r.best, r.worst, c.median, c.best, c.worst, cold);
    // The 1.5 target is only printed; correctness is asserted, timing is not.
    std::printf("              ratio %.2f x (spread of the runs %.2f-%.2f; target <= 1.5)\n", q.median, q.best,
                q.worst);
  }
}

}  // namespace
}  // namespace glimmerdash::testing
