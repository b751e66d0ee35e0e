// Benchmarks (disabled in the suite; run with --gtest_also_run_disabled_tests
// --gtest_filter='*Bench*'). They print figures and assert only correctness.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <future>
#include <map>
#include <thread>

#include "commands/analytics.hpp"
#include "log/log.hpp"
#include "providers/providers.hpp"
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
  // The fewest requests a site needs per pass: today, yesterday and 7d, and
  // Plausible's today also asks for the realtime count.
  constexpr int kClickyRequests = 3, kPlausibleRequests = 4;
  const int kOverviewRuns = std::getenv("GD_BENCH_OVERVIEW_RUNS") ? std::atoi(std::getenv("GD_BENCH_OVERVIEW_RUNS")) : 15;
  const int kPassRuns = std::getenv("GD_BENCH_REFRESH_RUNS") ? std::atoi(std::getenv("GD_BENCH_REFRESH_RUNS")) : 3;
  for (int i = 0; i < kPerService; ++i) {
    auto n = std::to_string(i);
    site("clicky", "c" + n, "c" + n, clicky_login("c" + n));
    site("plausible", "p" + n, "p" + n, plausible_login("p" + n));
  }
  svc.delay = kLatency;
  const double lat = std::chrono::duration<double>(kLatency).count();

  for (std::uint64_t concurrency : {std::uint64_t{4}, std::uint64_t{8}}) {
    ok("update_settings", {{"patch", {{"refreshConcurrency", concurrency}}}});
    // The ideal: each service works through its sites at its own limit, every
    // request taking exactly the latency; the slowest service ends the pass.
    const std::uint64_t clicky_pool = std::min<std::uint64_t>(concurrency, 4);
    const std::uint64_t plausible_pool = std::min<std::uint64_t>(concurrency, 2);
    auto rounds = [](std::uint64_t sites, std::uint64_t permits) { return (sites + permits - 1) / permits; };
    const double ideal = std::max(static_cast<double>(rounds(kPerService, clicky_pool)) * kClickyRequests * lat,
                                  static_cast<double>(rounds(kPerService, plausible_pool)) * kPlausibleRequests * lat);
    std::vector<double> ratios;
    for (int run = 0; run < kPassRuns; ++run) {
      const auto clicky_before = svc.requests("clicky"), plausible_before = svc.requests("plausible");
      auto start = Clock::now();
      auto summary = ok("refresh_all_sites");
      double wall = std::chrono::duration<double>(Clock::now() - start).count();
      ASSERT_EQ(summary, (Json{{"total", 200}, {"refreshed", 200}, {"failed", 0}}));
      ASSERT_EQ(svc.requests("clicky") - clicky_before, std::size_t{kPerService} * kClickyRequests);
      ASSERT_EQ(svc.requests("plausible") - plausible_before, std::size_t{kPerService} * kPlausibleRequests);
      ratios.push_back(wall / ideal);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("refresh pass: %d sites, latency %.0f ms, concurrency %llu, ideal %.3f s\n", 2 * kPerService,
                lat * 1000, static_cast<unsigned long long>(concurrency), ideal);
    std::printf("  wall / ideal over %d runs: median %.3f, best %.3f, worst %.3f (target <= 1.3)\n", kPassRuns,
                ratios[ratios.size() / 2], ratios.front(), ratios.back());
  }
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

// The pass's own cost on one Clicky account whose login holds a site key per
// site, against a fake that answers at once, and what it makes the GUI thread
// wait. The reference, measured in the same run: the same fetches made
// straight through the connector with as many threads as the pass has
// places, without the pass. Overhead = pass - reference.
TEST_F(RefreshBench, DISABLED_OneAccountPassOverheadAndTheGuiThreadsWait) {
  const int kRuns = std::getenv("GD_BENCH_REFRESH_RUNS") ? std::atoi(std::getenv("GD_BENCH_REFRESH_RUNS")) : 3;
  constexpr std::uint64_t kPlaces = 4;  // the default pass concurrency
  log::set_sink([](log::Level, std::string_view, std::string_view) {});
  const std::string ref = login("clicky", {{"username", "ann"}, {"password", "pw"}, {"sitekey:s0", "k0"}});
  std::map<std::string, std::string> fields{{"username", "ann"}, {"password", "pw"}};
  std::vector<models::AnalyticsSite> sites;

  auto stats = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return std::array<double, 3>{v[v.size() / 2], v.front(), v.back()};
  };
  // The reference: every site's three periods through the connector.
  auto fetch_only = [&](const models::ProviderCredentials& creds) {
    auto connector = providers::connector_for(Provider::Clicky).value();
    std::atomic<std::size_t> next{0};
    std::atomic<int> failed{0};
    auto start = Clock::now();
    std::vector<std::thread> threads;
    for (std::uint64_t t = 0; t < kPlaces; ++t)
      threads.emplace_back([&] {
        for (std::size_t i; (i = next++) < sites.size();)
          for (const auto& range : {DateRange::today(), DateRange::yesterday(), DateRange::last7()})
            if (!connector->fetch_snapshot(state().http(), sites[i], creds, range, SnapshotDetail::Overview))
              ++failed;
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failed.load(), 0);
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  // list_sites from a thread of its own, as the window asks for it, timed call by call.
  auto list_sites_calls = [&](std::atomic<bool>& stop) {
    std::vector<double> ms;
    while (!stop.load()) {
      auto t0 = Clock::now();
      auto listed = call("list_sites");
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      EXPECT_TRUE(listed.has_value());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ms;
  };

  std::printf("refresh pass on one Clicky account, fake answering at once, concurrency %llu, %d runs each\n",
              static_cast<unsigned long long>(kPlaces), kRuns);
  std::vector<std::pair<std::size_t, double>> per_site;
  for (std::size_t n : {std::size_t{250}, std::size_t{1000}, std::size_t{2000}}) {
    {
      auto db = state().db();
      auto tx = cache::Transaction::begin(*db);
      for (std::size_t i = sites.size(); i < n; ++i) {
        std::string id = "s" + std::to_string(i);
        fields["sitekey:" + id] = "key-" + id;
        auto made = cache::insert_site(*db, {Provider::Clicky, id, "Site " + id, id + ".example", ref, false});
        ASSERT_TRUE(made.has_value());
        sites.push_back(*made);
      }
      ASSERT_TRUE(state().vault().put(*db, ref, models::ProviderCredentials(fields)).has_value());
      ASSERT_TRUE(tx->commit().has_value());
    }
    const models::ProviderCredentials creds(fields);
    std::vector<double> pass_s, reference_s, overhead_s, longest_ms, median_ms, alone_ms;
    for (int run = 0; run < kRuns; ++run) {
      {
        std::atomic<bool> stop{false};
        auto alone = std::async(std::launch::async, list_sites_calls, std::ref(stop));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop = true;
        alone_ms.push_back(stats(alone.get())[0]);
      }
      double reference = fetch_only(creds);
      std::atomic<bool> stop{false};
      auto during = std::async(std::launch::async, list_sites_calls, std::ref(stop));
      auto start = Clock::now();
      auto summary = ok("refresh_all_sites");
      double pass = std::chrono::duration<double>(Clock::now() - start).count();
      stop = true;
      auto waits = stats(during.get());
      ASSERT_EQ(summary["refreshed"], n);
      pass_s.push_back(pass);
      reference_s.push_back(reference);
      overhead_s.push_back(pass - reference);
      median_ms.push_back(waits[0]);
      longest_ms.push_back(waits[2]);
    }
    auto pass = stats(pass_s), reference = stats(reference_s), overhead = stats(overhead_s);
    auto longest = stats(longest_ms), median = stats(median_ms), alone = stats(alone_ms);
    std::printf("  %4zu sites: pass median %.3f s (%.3f-%.3f), fetches alone %.3f s (%.3f-%.3f)\n", n, pass[0],
                pass[1], pass[2], reference[0], reference[1], reference[2]);
    std::printf("             overhead median %.3f s (%.3f-%.3f), %.0f us per site; pass / fetches alone %.2f\n",
                overhead[0], overhead[1], overhead[2], overhead[0] / n * 1e6, pass[0] / reference[0]);
    std::printf("             list_sites during the pass: longest %.1f ms (runs %.1f-%.1f), median %.1f ms; "
                "alone median %.1f ms (target: no wait above 20 ms)\n",
                longest[0], longest[1], longest[2], median[0], alone[0]);
    per_site.emplace_back(n, overhead[0] / n);
  }
  std::printf("  overhead per site relative to 250 sites:");
  for (auto& [n, cost] : per_site) std::printf(" %zu: %.2f", n, cost / per_site.front().second);
  std::printf(" (linear: 1.00; target: 2,000 sites under 1 s)\n");
}

}  // namespace
}  // namespace glimmerdash::testing
