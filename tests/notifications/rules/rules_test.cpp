/*
 * Tests the notification rules against histories of visitor counts placed around a fixed instant,
 * so no result depends on the clock. sample_near finds the observation nearest a target within a
 * tolerance in seconds. detect_change compares today's count with the sample nearest the same time
 * yesterday, against spike and drop percentages. detect_zero_traffic needs an unchanged, gap-free
 * and recent history. build_daily_summary words yesterday's totals.
 */
#include "notifications/rules/rules.hpp"

#include <gtest/gtest.h>

namespace glimmerdash::notifications {
namespace {

using namespace std::chrono;
const Instant kNow = sys_days(year{2026} / 6 / 15) + hours{12};

Observation at(std::uint64_t visitors, milliseconds offset_from_now) {
  return {visitors, kNow + offset_from_now};
}

TEST(SampleNear, WindowIsInclusiveAndEarliestWinsTies) {
  const Instant target = kNow;
  // Both are exactly 2700 s away, so the bound is inclusive and the first listed wins.
  std::vector<Observation> h{at(1, -2700s), at(2, 2700s)};
  EXPECT_EQ(sample_near(h, target, 2700)->visitors, 1u);

  std::vector<Observation> far{at(3, -2701s)};
  EXPECT_FALSE(sample_near(far, target, 2700));

  // 2700.9 s truncates to 2700 and still counts.
  std::vector<Observation> fractional{at(4, milliseconds(-2700900))};
  EXPECT_EQ(sample_near(fractional, target, 2700)->visitors, 4u);

  std::vector<Observation> nearer{at(5, -100s), at(6, 50s), at(7, -50s)};
  // The +50 s and -50 s samples tie; 6 wins by coming first in the history, not by being earlier
  // in time.
  EXPECT_EQ(sample_near(nearer, target, 2700)->visitors, 6u);
  EXPECT_FALSE(sample_near({}, target, 2700));
}

struct ChangeCase {
  std::uint64_t baseline;
  std::optional<std::uint64_t> today;
  std::optional<AlertKind> kind;
  const char* body;
};

class DetectChange : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(DetectChange, Decides) {
  const auto& c = GetParam();
  // One baseline exactly 86400 s back; detect_change below is given 50% for both the spike and the
  // drop threshold.
  std::vector<Observation> h{at(c.baseline, -86400s)};
  SiteReading r{"s1", "Blog", c.today, 10};
  auto alert = detect_change(r, h, kNow, 50, 50);
  if (!c.kind) {
    EXPECT_FALSE(alert);
    return;
  }
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->kind, *c.kind);
  EXPECT_EQ(alert->body, c.body);
  EXPECT_EQ(alert->site_id, "s1");
  EXPECT_EQ(alert->title, *c.kind == AlertKind::TrafficSpike ? "Blog: traffic spike" : "Blog: traffic drop");
}

// A baseline of 19 never alerts, even against 1000. 20 to 30 is exactly +50% and alerts, so
// thresholds are inclusive. 40 to 61 is +52.5% and 40 to 19 is -52.5%, both shown as 53%. 20 to 25
// stays quiet, and an unknown today count gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetectChange,
    ::testing::Values(
        ChangeCase{19, 1000, std::nullopt, ""},
        ChangeCase{20, 30, AlertKind::TrafficSpike, "30 visitors so far today, up 50% on this time yesterday."},
        ChangeCase{40, 61, AlertKind::TrafficSpike, "61 visitors so far today, up 53% on this time yesterday."},
        ChangeCase{40, 19, AlertKind::TrafficDrop, "19 visitors so far today, down 53% on this time yesterday."},
        ChangeCase{20, 1, AlertKind::TrafficDrop, "1 visitors so far today, down 95% on this time yesterday."},
        ChangeCase{20, 10, AlertKind::TrafficDrop, "10 visitors so far today, down 50% on this time yesterday."},
        ChangeCase{20, 25, std::nullopt, ""},
        ChangeCase{100, std::nullopt, std::nullopt, ""}));

TEST(DetectChange, NeedsABaselineNearTheSameTimeYesterday) {
  // 2701 s before the same time yesterday, just outside the 2700 s window.
  std::vector<Observation> h{at(100, -86400s - 2701s)};
  SiteReading r{"s1", "Blog", 500, 10};
  EXPECT_FALSE(detect_change(r, h, kNow, 50, 50));
}

class ZeroTraffic : public ::testing::Test {
 protected:
  // Every 300 s from 3 h 5 min ago to now, the same count.
  std::vector<Observation> steady() {
    std::vector<Observation> h;
    // From -11100 s to 0 in 300 s steps: 38 samples, all holding 7.
    for (seconds t = -(3h + 5min); t <= 0s; t += 300s) h.push_back(at(7, duration_cast<milliseconds>(t)));
    return h;
  }
  SiteReading reading{"s1", "Shop", 7, 40};
};

TEST_F(ZeroTraffic, SteadyCountRaisesAnAlert) {
  // A 3-hour window, with 900 s allowed between samples and since the newest one.
  auto a = detect_zero_traffic(reading, steady(), kNow, 3, 900);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->title, "Shop: no traffic");
  EXPECT_EQ(a->body, "No visitors recorded in the last 3 hours.");
  EXPECT_EQ(a->kind, AlertKind::ZeroTraffic);
}

TEST_F(ZeroTraffic, AnyChangeGapOrMissingDataSuppressesIt) {
  auto bumped = steady();
  bumped[bumped.size() / 2].visitors = 8;
  EXPECT_FALSE(detect_zero_traffic(reading, bumped, kNow, 3, 900));

  auto gap = steady();
  gap.erase(gap.begin() + 10, gap.begin() + 13);  // 1200 s of silence
  EXPECT_FALSE(detect_zero_traffic(reading, gap, kNow, 3, 900));

  auto stale = steady();
  stale.pop_back();
  stale.pop_back();
  stale.pop_back();  // newest is 900 s old: still fine; drop one more
  EXPECT_TRUE(detect_zero_traffic(reading, stale, kNow, 3, 900));
  // The newest sample is now 1200 s old, past the 900 s allowed.
  stale.pop_back();
  EXPECT_FALSE(detect_zero_traffic(reading, stale, kNow, 3, 900));

  // A zero in the last field, or no count for today, suppresses the alert however steady the
  // history is.
  SiteReading no_yesterday{"s1", "Shop", 7, 0};
  EXPECT_FALSE(detect_zero_traffic(no_yesterday, steady(), kNow, 3, 900));
  SiteReading no_today{"s1", "Shop", std::nullopt, 40};
  EXPECT_FALSE(detect_zero_traffic(no_today, steady(), kNow, 3, 900));
}

TEST_F(ZeroTraffic, SingularHour) {
  auto a = detect_zero_traffic(reading, steady(), kNow, 1, 900);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "No visitors recorded in the last 1 hour.");
}

TEST(DailySummary, Wording) {
  std::vector<SiteReading> r1{{"a", "A", 1, 120}, {"b", "B", 1, 30}, {"c", "C", 1, std::nullopt}};
  // 120 + 30 gives 150 across the two sites with data; the site without data is only counted in
  // the second sentence.
  EXPECT_EQ(build_daily_summary(r1)->body, "150 visitors across 2 sites. 1 site had no data to report.");
  std::vector<SiteReading> r2{{"a", "A", 1, 1}};
  // One visitor and one site take the singular, while zero takes the plural.
  EXPECT_EQ(build_daily_summary(r2)->body, "1 visitor across 1 site.");
  std::vector<SiteReading> r3{{"a", "A", 1, 0}, {"b", "B", 1, 0}};
  EXPECT_EQ(build_daily_summary(r3)->body, "0 visitors across 2 sites.");
  auto a = build_daily_summary(r2);
  // The summary carries "*" instead of any one site's id.
  EXPECT_EQ(a->site_id, "*");
  EXPECT_EQ(a->title, "Yesterday on your sites");
  std::vector<SiteReading> none{{"a", "A", 1, std::nullopt}};
  // With no site reporting data, there is no summary at all.
  EXPECT_FALSE(build_daily_summary(none));
}

}  // namespace
}  // namespace glimmerdash::notifications
