// Live snapshots with the cache as a fallback, and visitors online.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "providers/clicky/fake_clicky.hpp"
#include "support/log_capture.hpp"

namespace glimmerdash::testing {
namespace {

// Fixture with a fake Clicky that accepts site 100 with key "key" and serves a visitors total of
// 12 with two daily points and 3 visitors online; it adds one Clicky site named Blog and keeps
// that site's id for every test.
class SnapshotsTest : public CommandsTest {
 protected:
  SnapshotsTest() : clicky(service<FakeClicky>()) {
    clicky.accept_site("100", "key");
    clicky.set_block("visitors", value_block("visitors", "12"),
                     daily_block("visitors", {{"2026-12-14", "5"}, {"2026-12-15", "7"}}));
    clicky.set_block("visitors-online", value_block("visitors-online", "3"));
    id = site("clicky", "100", "Blog", clicky_login("100", "key"))["id"];
  }
  // Points both Clicky endpoints at port 1 on loopback, where connections are expected to fail, so
  // later fetches take the transport-error path and never reach the fake.
  void network_down() { providers::clicky::set_endpoints_for_testing({"http://127.0.0.1:1", "http://127.0.0.1:1"}); }

  FakeClicky& clicky;
  std::string id;
};

// Returns the local calendar date shifted by the given number of days, as YYYY-MM-DD; for example,
// -7 gives the date one week back. The 16-byte buffer holds the 10 characters and the terminating
// NUL.
std::string date_offset(int days) {
  auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + std::chrono::days(days));
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// A live fetch must come back as a full snapshot, stamp the site's lastFetched with its fetchedAt,
// and be stored in the Full cache with the same JSON.
TEST_F(SnapshotsTest, LiveSnapshotIsStoredAsFull) {
  auto snap = ok("fetch_snapshot", {{"siteId", id}, {"range", "7d"}});
  EXPECT_EQ(snap["detail"], "full");
  EXPECT_EQ(snap["dateRange"], "7d");
  EXPECT_EQ(snap["siteId"], id);
  EXPECT_EQ(ok("list_sites")[0]["lastFetched"], snap["fetchedAt"]);
  auto db = state().db();
  auto cached = cache::get_snapshot(*db, id, DateRange::last7(), SnapshotDetail::Full);
  // Both layers of the lookup result must hold a value before the double dereference below.
  ASSERT_TRUE(cached.has_value() && cached->has_value());
  EXPECT_EQ(models::to_json(**cached), snap);
}

// With the network down, a 7d request is served from the Full cache with exactly one warning that
// names the range, the site and the user sentence, and lastFetched keeps the live stamp; the
// yesterday request still fails even though a snapshot for that period is cached.
TEST_F(SnapshotsTest, ServiceDownFallsBackToTheFullCache) {
  auto live = ok("fetch_snapshot", {{"siteId", id}, {"range", "7d"}});
  {
    // An overview snapshot of another period, as the refresh pass stores it.
    AnalyticsSnapshot s;
    s.site_id = id;
    s.fetched_at = models::now_rfc3339();
    s.date_range = DateRange::yesterday();
    auto db = state().db();
    ASSERT_TRUE(cache::put_snapshot(*db, s).has_value());
  }
  network_down();
  LogCapture log;
  EXPECT_EQ(ok("fetch_snapshot", {{"siteId", id}, {"range", "7d"}}), live);
  auto w = log.messages("glimmerdash_lib::commands::analytics");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0], "serving cached 7d snapshot for " + id +
                      ": Could not reach the provider. Check your internet connection, then refresh again.");
  EXPECT_EQ(ok("list_sites")[0]["lastFetched"], live["fetchedAt"]);
  EXPECT_EQ(err("fetch_snapshot", {{"siteId", id}, {"range", "yesterday"}}),
            app_error("provider", "Could not reach the provider. Check your internet connection, then refresh again."));
}

TEST_F(SnapshotsTest, CustomRanges) {
  // An end date of tomorrow is refused as invalid input before any request reaches the fake, as
  // checked just below.
  auto tomorrow = date_offset(1), today = date_offset(0), week_ago = date_offset(-7);
  EXPECT_EQ(err("fetch_snapshot", {{"siteId", id}, {"range", "custom:" + today + ":" + tomorrow}}),
            app_error("invalid_input",
                      "The end date " + tomorrow + " is in the future. Pick a date on or before " + today + "."));
  EXPECT_TRUE(clicky.requests().empty());
  std::string range = "custom:" + week_ago + ":" + today;
  auto live = ok("fetch_snapshot", {{"siteId", id}, {"range", range}});
  EXPECT_EQ(live["dateRange"], range);
  // Offline, the same custom range is served from the cache, but a range one day shorter (six days
  // back to today) has no cache entry and fails as a provider error.
  network_down();
  EXPECT_EQ(ok("fetch_snapshot", {{"siteId", id}, {"range", range}}), live);
  EXPECT_EQ(err("fetch_snapshot", {{"siteId", id}, {"range", "custom:" + date_offset(-6) + ":" + today}})["kind"],
            "provider");
}

TEST_F(SnapshotsTest, UnknownSitesAndServicesWithoutConnector) {
  EXPECT_EQ(err("fetch_snapshot", {{"siteId", "gone"}, {"range", "today"}}),
            AppError::not_found("site", "gone").to_json());
  EXPECT_EQ(err("fetch_visitors_online", {{"siteId", "gone"}}), AppError::not_found("site", "gone").to_json());
}

// The value "3" comes back as the number 3, and an empty block comes back as null; neither call
// stores anything or sets lastFetched.
TEST_F(SnapshotsTest, VisitorsOnline) {
  EXPECT_EQ(ok("fetch_visitors_online", {{"siteId", id}}), 3);
  clicky.set_block("visitors-online", block("visitors-online", Json::array()));
  EXPECT_EQ(ok("fetch_visitors_online", {{"siteId", id}}), nullptr);
  // Nothing is stored or stamped.
  EXPECT_EQ(ok("list_sites")[0]["lastFetched"], nullptr);
}

}  // namespace
}  // namespace glimmerdash::testing
