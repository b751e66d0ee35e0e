// Benchmarks (disabled in the suite; run with --gtest_also_run_disabled_tests
// --gtest_filter='*Bench*'). They print figures and assert only correctness.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "commands/analytics.hpp"
#include "fake_services.hpp"
#include "fixture.hpp"

namespace glimmerdash::testing {
namespace {

using Clock = std::chrono::steady_clock;

class RefreshBench : public CommandsTest {
 protected:
  RefreshBench() : svc(service<MeteredServices>()) {}
  MeteredServices& svc;
};

TEST_F(RefreshBench, DISABLED_TwoHundredSitesAndTheOverview) {
  constexpr int kPerService = 100;
  constexpr auto kLatency = std::chrono::milliseconds(50);
  constexpr std::uint64_t kConcurrency = 8;
  const int kOverviewRuns = std::getenv("GD_BENCH_OVERVIEW_RUNS") ? std::atoi(std::getenv("GD_BENCH_OVERVIEW_RUNS")) : 15;
  for (int i = 0; i < kPerService; ++i) {
    auto n = std::to_string(i);
    site("clicky", "c" + n, "c" + n, clicky_login("c" + n));
    site("plausible", "p" + n, "p" + n, plausible_login("p" + n));
  }
  ok("update_settings", {{"patch", {{"refreshConcurrency", kConcurrency}}}});
  svc.delay = kLatency;

  auto start = Clock::now();
  auto summary = ok("refresh_all_sites");
  double wall = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_EQ(summary, (Json{{"total", 200}, {"refreshed", 200}, {"failed", 0}}));

  // The ideal: no schedule beats the busiest service at its own limit, nor all
  // requests spread over every usable place.
  double lat = std::chrono::duration<double>(kLatency).count();
  double clicky_req = svc.requests("clicky"), plausible_req = svc.requests("plausible");
  double clicky_pool = std::min<std::uint64_t>(kConcurrency, 4), plausible_pool = std::min<std::uint64_t>(kConcurrency, 2);
  double places = std::min<double>(kConcurrency, clicky_pool + plausible_pool);
  double ideal = std::max({(clicky_req + plausible_req) * lat / places, clicky_req * lat / clicky_pool,
                           plausible_req * lat / plausible_pool});
  std::printf("refresh pass: %d sites, %.0f requests, latency %.0f ms, concurrency %llu\n", 2 * kPerService,
              clicky_req + plausible_req, lat * 1000, static_cast<unsigned long long>(kConcurrency));
  std::printf("  wall %.3f s, ideal %.3f s, ratio %.3f (target <= 1.3)\n", wall, ideal, wall / ideal);
  std::printf("  most in flight: clicky %zu, plausible %zu, all %zu\n", svc.max_in_flight("clicky"),
              svc.max_in_flight("plausible"), svc.max_in_flight_total());

  // The overview over a full cache, with one observation per site in the trend window.
  {
    auto db = state().db();
    auto sites = cache::list_sites(*db);
    ASSERT_TRUE(sites.has_value());
    auto at = models::format_rfc3339(std::chrono::system_clock::now() - std::chrono::hours(24));
    for (auto& s : *sites) {
      auto stmt = cache::Statement::prepare(
          *db, "INSERT INTO notification_observations (site_id, observed_at, visitors_today) VALUES (?1, ?2, 9)");
      ASSERT_TRUE(stmt && stmt->bind(1, s.id) && stmt->bind(2, at) && stmt->run());
    }
  }
  std::vector<double> times;
  for (int run = 0; run < kOverviewRuns; ++run) {
    auto t0 = Clock::now();
    auto rows = commands::analytics::overview_rows(state());
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 200u);
    ASSERT_TRUE((*rows)[0].trend.has_value());
  }
  std::sort(times.begin(), times.end());
  std::printf("fetch_overview over 200 cached sites: median %.2f ms, best %.2f ms, worst %.2f ms (target < 20 ms)\n",
              times[times.size() / 2], times.front(), times.back());
}

}  // namespace
}  // namespace glimmerdash::testing
