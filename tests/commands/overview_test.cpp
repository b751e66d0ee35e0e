// Overview rows from the store alone: the trend basis, its thresholds, the
// sample window and staleness edges.
#include <gtest/gtest.h>

#include "commands/analytics.hpp"
#include "fixture.hpp"
#include "support/log_capture.hpp"

namespace glimmerdash::testing {
namespace {

using namespace std::chrono;
namespace an = commands::analytics;

// Fixture for every test here: one Clicky site on a fresh login, and a single `now` truncated to
// whole seconds. Every stored stamp and the time each row is built at come from that value, so
// ages in the tests are exact offsets from it.
class OverviewTest : public CommandsTest {
 protected:
  OverviewTest() {
    ref = clicky_login("1");
    site_json = site("clicky", "1", "Blog", ref);
    site_id = site_json["id"];
    now = time_point_cast<seconds>(system_clock::now());
  }

  // Stores one snapshot of `range` for the fixture site. `visitors_online` is always 3, which the
  // row test checks. Each series entry becomes one timeseries point in order, and these points are
  // what the sparkline and the seven-day median read.
  void snapshot(DateRange range, std::uint64_t visitors, std::string fetched_at,
                std::vector<std::uint64_t> series = {}) {
    AnalyticsSnapshot s;
    s.site_id = site_id;
    s.fetched_at = std::move(fetched_at);
    s.date_range = range;
    s.metrics.visitors = visitors;
    s.metrics.visitors_online = 3;
    for (std::size_t i = 0; i < series.size(); ++i)
      s.visitors_timeseries.push_back({"2026-12-0" + std::to_string(i + 1), series[i], 0});
    auto db = state().db();
    // A failed ASSERT in a void helper returns only from the helper, not from the calling test.
    ASSERT_TRUE(cache::put_snapshot(*db, s).has_value());
  }
  void observe(system_clock::time_point at, std::uint64_t visitors) { observe_text(models::format_rfc3339(at), visitors); }
  // Writes the observation row with raw SQL, so a test can store a timestamp text that no
  // formatter would produce.
  void observe_text(const std::string& at, std::uint64_t visitors) {
    auto db = state().db();
    auto stmt = cache::Statement::prepare(
        *db, "INSERT INTO notification_observations (site_id, observed_at, visitors_today) VALUES (?1, ?2, ?3)");
    ASSERT_TRUE(stmt.has_value());
    ASSERT_TRUE(stmt->bind(1, site_id).has_value());
    ASSERT_TRUE(stmt->bind(2, at).has_value());
    ASSERT_TRUE(stmt->bind(3, static_cast<std::int64_t>(visitors)).has_value());
    ASSERT_TRUE(stmt->run().has_value());
  }
  // Builds the overview row at `at`, or at `now` by default, with a staleness interval in seconds.
  // If building fails, the EXPECT records the failure and an empty row comes back, so the calling
  // test carries on.
  models::SiteOverviewRow row(std::uint64_t interval = 300, std::optional<system_clock::time_point> at = {}) {
    auto db = state().db();
    auto s = cache::get_site(*db, site_id);
    EXPECT_TRUE(s.has_value());
    auto r = an::build_row_at(*db, *s, interval, at.value_or(now));
    EXPECT_TRUE(r.has_value()) << r.error().debug();
    return r ? *r : models::SiteOverviewRow{};
  }
  // The same time yesterday, 86400 s before `now`. Observation offsets in the tests are measured
  // from this point.
  system_clock::time_point target() const { return now - seconds(86400); }

  std::string ref, site_id;
  Json site_json;
  system_clock::time_point now;
};

// With no snapshots every figure is empty. The row is stale under the default interval of 300 s,
// but an interval of 0 turns staleness off.
TEST_F(OverviewTest, SiteWithoutCache) {
  auto r = row();
  EXPECT_FALSE(r.visitors_online || r.visitors_today || r.visitors_yesterday || r.last_fetched || r.trend);
  EXPECT_TRUE(r.sparkline.empty());
  EXPECT_TRUE(r.is_stale);
  EXPECT_FALSE(row(0).is_stale);
  auto rows = ok("fetch_overview");
  ASSERT_EQ(rows.size(), 1u);
  // The row's site object equals the reply from creating the site.
  EXPECT_EQ(rows[0]["site"], site_json);
  EXPECT_EQ(rows[0]["trend"], nullptr);
}

// The observation 600 s before the target gives a baseline of 24. Today's 30 then makes a change
// of 6, which is 6/24 = 25%. The seven-day series alone would give 7, so the observation takes
// precedence.
TEST_F(OverviewTest, SameTimeYesterdayWinsOverTheMedian) {
  auto t = models::format_rfc3339(now);
  snapshot(DateRange::today(), 30, t);
  snapshot(DateRange::yesterday(), 50, t);
  snapshot(DateRange::last7(), 0, t, {5, 9, 7, 100});
  observe(target() - seconds(600), 24);
  auto r = row();
  EXPECT_EQ(r.visitors_today, 30u);
  EXPECT_EQ(r.visitors_yesterday, 50u);
  EXPECT_EQ(r.visitors_online, 3u);
  EXPECT_EQ(r.sparkline.size(), 4u);
  ASSERT_TRUE(r.trend.has_value());
  EXPECT_EQ(r.trend->basis, models::TrendBasis::SameTimeYesterday);
  EXPECT_EQ(r.trend->baseline_visitors, 24u);
  EXPECT_EQ(r.trend->change_absolute, 6);
  EXPECT_DOUBLE_EQ(*r.trend->change_pct, 25.0);
}

// The expected values show a window of ±2700 s around the target, with both ends included. The
// nearest sample wins, a tie goes to the older one, and a value of 0 is still a sample. No last7
// snapshot exists, so an empty window leaves no trend at all.
TEST_F(OverviewTest, SampleWindowEdges) {
  snapshot(DateRange::today(), 100, models::format_rfc3339(now));
  struct Case {
    std::vector<std::pair<std::int64_t, std::uint64_t>> observations;  // offset from the target, visitors
    std::optional<std::uint64_t> baseline;
  } cases[] = {
      {{{-2700, 40}, {2701, 50}}, 40},          // 2701 s is outside
      {{{-2701, 40}}, std::nullopt},            // nothing within: no series either, so no trend
      {{{-600, 41}, {600, 42}}, 41},            // same distance: the older
      {{{-2700, 43}, {1800, 44}}, 44},          // the nearer one
      {{{0, 0}}, 0},                            // a sample of 0 counts
  };
  for (const auto& c : cases) {
    {
      auto db = state().db();
      // Clear the observations so each case sees only its own. The today snapshot of 100 stays in
      // place for every case.
      ASSERT_TRUE(cache::exec(*db, "DELETE FROM notification_observations").has_value());
    }
    for (auto [offset, v] : c.observations) observe(target() + seconds(offset), v);
    auto r = row();
    if (!c.baseline) {
      EXPECT_FALSE(r.trend.has_value());
      continue;
    }
    ASSERT_TRUE(r.trend.has_value());
    EXPECT_EQ(r.trend->basis, models::TrendBasis::SameTimeYesterday);
    EXPECT_EQ(r.trend->baseline_visitors, *c.baseline);
  }
}

// The expected baselines fit a median over every point but the last. For example, 5, 9, 7 gives 7,
// and 10, 20, 31, 41 gives 25.5, which rounds to 26. With 10, 20, 30 only two points remain, and
// that gives no baseline.
TEST_F(OverviewTest, SevenDayMedianFallback) {
  snapshot(DateRange::today(), 20, models::format_rfc3339(now));
  struct Case {
    std::vector<std::uint64_t> series;
    std::optional<std::uint64_t> baseline;
  } cases[] = {
      {{5, 9, 7, 100}, 7},
      {{10, 20, 31, 41, 3}, 26},
      {{10, 20, 30}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case writes a new last7 snapshot. The case relies on it replacing the previous one.
    snapshot(DateRange::last7(), 0, models::format_rfc3339(now), c.series);
    auto r = row();
    if (!c.baseline) {
      EXPECT_FALSE(r.trend.has_value());
      continue;
    }
    ASSERT_TRUE(r.trend.has_value());
    EXPECT_EQ(r.trend->basis, models::TrendBasis::SevenDayMedian);
    EXPECT_EQ(r.trend->baseline_visitors, *c.baseline);
  }
}

// The cases show when a percentage is given. A baseline of 19 yields none while 20 yields 50%, and
// a baseline of 0 yields none. The absolute change is still reported in every case. With today 0
// and the largest baseline, the difference is clamped to the lowest int64 value and the percentage
// is -100.
TEST(OverviewTrend, Thresholds) {
  struct Case {
    std::uint64_t today, baseline;
    std::optional<double> pct;
    std::int64_t absolute;
  } cases[] = {
      {38, 19, std::nullopt, 19},
      {30, 20, 50.0, 10},
      {10, 40, -75.0, -30},
      {5, 0, std::nullopt, 5},
      {0, 18446744073709551615ull, -100.0, std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) {
    auto t = an::compare(c.today, c.baseline, models::TrendBasis::SameTimeYesterday);
    EXPECT_EQ(t.change_pct.has_value(), c.pct.has_value()) << c.today << "/" << c.baseline;
    if (c.pct && t.change_pct) {
      EXPECT_DOUBLE_EQ(*t.change_pct, *c.pct);
    }
    EXPECT_EQ(t.change_absolute, c.absolute);
    EXPECT_EQ(t.baseline_visitors, c.baseline);
  }
  // The median of two values is their mean rounded half away from zero: (2 + 3) / 2 = 2.5 becomes
  // 3.
  EXPECT_EQ(an::median({2, 3}), 3u);  // 2.5 rounds away from zero
  EXPECT_EQ(an::median({1}), 1u);
}

// Without a today snapshot nothing is compared, even though both a same-time observation and a
// series exist.
TEST_F(OverviewTest, NoTodaySnapshotMeansNoTrendButTheHistoryIsStillRead) {
  snapshot(DateRange::last7(), 0, models::format_rfc3339(now), {5, 9, 7, 100});
  observe(target(), 30);
  EXPECT_FALSE(row().trend.has_value());
  LogCapture log;
  {
    auto db = state().db();
    // Renaming the table makes the observation query fail. Exactly one warning with the site id
    // must follow, and the row is still built.
    ASSERT_TRUE(cache::exec(*db, "ALTER TABLE notification_observations RENAME TO hidden").has_value());
  }
  EXPECT_FALSE(row().trend.has_value());
  auto warnings = log.messages("glimmerdash_lib::commands::analytics");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("no trend baseline for " + site_id + ": ", 0), 0u);
  // With a today snapshot the median takes over.
  snapshot(DateRange::today(), 9, models::format_rfc3339(now));
  ASSERT_TRUE(row().trend.has_value());
  EXPECT_EQ(row().trend->basis, models::TrendBasis::SevenDayMedian);
}

// The row whose timestamp has text appended cannot be parsed and is skipped with a single warning.
// The sample 100 s after the target then becomes the baseline of 5.
TEST_F(OverviewTest, UnreadableObservationTimesAreDropped) {
  snapshot(DateRange::today(), 9, models::format_rfc3339(now));
  LogCapture log;
  auto bad = models::format_rfc3339(target()) + "junk";
  observe_text(bad, 77);
  observe(target() + seconds(100), 5);
  auto r = row();
  ASSERT_TRUE(r.trend.has_value());
  EXPECT_EQ(r.trend->baseline_visitors, 5u);
  auto warnings = log.messages("glimmerdash_lib::commands::analytics");
  ASSERT_EQ(warnings.size(), 1u);
  // A fixed phrase, not the date parser's own text.
  EXPECT_EQ(warnings[0], "dropping observation with timestamp '" + bad + "': not an RFC 3339 date and time");
}

// At an interval of 300, an age of exactly 300 s is fresh and 301 s is stale. A stamp half a
// second in the future is tolerated, but 2 s in the future counts as stale. An interval of 0 never
// marks a row stale, however old the stamp.
TEST_F(OverviewTest, StalenessEdges) {
  struct Case {
    milliseconds age;  // negative: in the future
    std::uint64_t interval;
    bool stale;
  } cases[] = {
      {seconds(300), 300, false}, {seconds(301), 300, true},   {milliseconds(-500), 300, false},
      {seconds(-2), 300, true},   {seconds(100000), 0, false}, {milliseconds(300999), 300, false},
  };
  for (const auto& c : cases) {
    // Each case writes a new today snapshot with its own age.
    snapshot(DateRange::today(), 1, models::format_rfc3339(now - c.age));
    EXPECT_EQ(row(c.interval).is_stale, c.stale) << c.age.count() << " ms, interval " << c.interval;
  }
}

// `last_fetched` is the latest of the three stamps: here yesterday's, at 10 s before now.
TEST_F(OverviewTest, LastFetchedIsTheLatestOfTheThree) {
  snapshot(DateRange::today(), 1, models::format_rfc3339(now - seconds(50)));
  snapshot(DateRange::yesterday(), 1, models::format_rfc3339(now - seconds(10)));
  snapshot(DateRange::last7(), 1, models::format_rfc3339(now - seconds(90)));
  EXPECT_EQ(row().last_fetched, models::format_rfc3339(now - seconds(10)));
  LogCapture log;
  // An unparseable stamp is reported verbatim as `last_fetched`. It makes the row stale and logs
  // one warning, even while the other stamps stay readable.
  snapshot(DateRange::last7(), 1, "9999-damaged");
  auto r = row();
  EXPECT_EQ(r.last_fetched, "9999-damaged");
  EXPECT_TRUE(r.is_stale);
  EXPECT_EQ(log.messages("glimmerdash_lib::commands::analytics"),
            std::vector<std::string>{"cached timestamp '9999-damaged' is not RFC 3339; treating as stale"});
}

// An unreadable cached snapshot counts as missing (the next refresh replaces
// it), warned once without its payload; the row stays in the store.
TEST_F(OverviewTest, AnUnreadableSnapshotCountsAsMissing) {
  // A second site shows that one damaged snapshot leaves the other site's row in the overview.
  site("clicky", "2", "Another", ref);
  auto t = models::format_rfc3339(now);
  snapshot(DateRange::today(), 1, t);
  snapshot(DateRange::yesterday(), 4, t);
  // The first payload is broken JSON and the second is valid JSON of the wrong shape carrying a
  // token. Neither payload may ever reach the log.
  for (const char* payload : {"{", R"({"oops":"tok-SECRET"})"}) {
    LogCapture log;
    {
      auto db = state().db();
      ASSERT_TRUE(cache::exec(*db, ("UPDATE snapshots SET payload = '" + std::string(payload) +
                                    "' WHERE date_range = 'today'").c_str()));
    }
    // The overview is asked three times, yet the warning must appear only once per payload.
    for (int i = 0; i < 3; ++i) {
      auto rows = ok("fetch_overview");
      ASSERT_EQ(rows.size(), 2u);
      for (const auto& r : rows) {
        if (r["site"]["id"] != site_id) continue;
        EXPECT_EQ(r["visitorsToday"], nullptr);
        EXPECT_EQ(r["visitorsYesterday"], 4);
      }
    }
    auto warnings = log.messages("glimmerdash_lib::commands::analytics");
    if (std::string_view(payload) == "{") {
      EXPECT_EQ(warnings, std::vector<std::string>{"ignoring the unreadable cached today snapshot of site " + site_id +
                                                   " until the next refresh replaces it"});
    }
    EXPECT_EQ(log.all().find("SECRET"), std::string::npos);
  }
  // The damaged row is not deleted; exactly one today snapshot remains in the store.
  auto db = state().db();
  auto kept = cache::Statement::prepare(*db, "SELECT count(*) FROM snapshots WHERE date_range = 'today'");
  ASSERT_TRUE(kept);
  ASSERT_TRUE(kept->step().value_or(false));
  EXPECT_EQ(kept->integer(0).value_or(0), 1);
}

// Unreadable settings leave the overview working with the default interval;
// the settings command answers their error.
TEST_F(OverviewTest, UnreadableSettingsLeaveTheOverviewWorking) {
  snapshot(DateRange::today(), 7, models::format_rfc3339(now));
  {
    auto db = state().db();
    // An upsert of a settings document whose theme is a number, which cannot be read as settings.
    ASSERT_TRUE(cache::exec(*db, "INSERT INTO settings (key, value) VALUES ('app_settings', '{\"theme\":7}') "
                                 "ON CONFLICT (key) DO UPDATE SET value = excluded.value"));
  }
  auto rows = ok("fetch_overview");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["visitorsToday"], 7);
  // A just-written stamp counts as fresh, which shows a positive default interval is in use.
  EXPECT_EQ(rows[0]["isStale"], false);
  EXPECT_EQ(err("get_settings")["kind"], "serialization");
}

TEST_F(OverviewTest, AStoreThatCannotBeReadStillFailsTheOverview) {
  {
    auto db = state().db();
    // Hiding the snapshots table makes the store unreadable. The whole command then fails with a
    // database error instead of returning empty rows.
    ASSERT_TRUE(cache::exec(*db, "ALTER TABLE snapshots RENAME TO snapshots_gone"));
  }
  EXPECT_EQ(err("fetch_overview")["kind"], "database");
}

}  // namespace
}  // namespace glimmerdash::testing
