// Benchmarks (disabled in the suite; run with --gtest_also_run_disabled_tests
// --gtest_filter='*Bench*'). They print figures and assert only correctness.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/vfs.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <thread>
#include <utility>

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
// places, without the pass. Overhead = pass - reference, in wall and CPU
// time. Then one more pass while a thread acting as the window asks for
// list_sites every 20 ms, timing its wait for the store lock and the whole
// command. The store lives in the temporary folder (TMPDIR): every stored
// period is one commit, so on a disk the commits' syncs are in the figures.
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
  auto cpu_seconds = [] {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
  };
  // The reference: every site's three periods through the connector.
  auto fetch_only = [&](const models::ProviderCredentials& creds) {
    auto connector = providers::connector_for(Provider::Clicky).value();
    std::atomic<std::size_t> next{0};
    std::atomic<int> failed{0};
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
  };
  struct Waits {
    std::vector<double> lock_ms, call_ms;
  };
  auto window = [&](std::atomic<bool>& stop) {
    Waits w;
    while (!stop.load()) {
      auto t0 = Clock::now();
      { auto db = state().db(); }
      auto t1 = Clock::now();
      auto listed = call("list_sites");
      auto t2 = Clock::now();
      EXPECT_TRUE(listed.has_value());
      w.lock_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      w.call_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return w;
  };
  // Wall and CPU seconds of `work`.
  auto measured = [&](const std::function<void()>& work) {
    double cpu0 = cpu_seconds();
    auto t0 = Clock::now();
    work();
    return std::pair{std::chrono::duration<double>(Clock::now() - t0).count(), cpu_seconds() - cpu0};
  };
  // What the window saw while `work` ran.
  auto watched = [&](const std::function<void()>& work) {
    std::atomic<bool> stop{false};
    auto asking = std::async(std::launch::async, window, std::ref(stop));
    work();
    stop = true;
    return asking.get();
  };

  // GD_BENCH_SYNCHRONOUS=FULL (or OFF, NORMAL) sets the connection's sync
  // level for comparison; the program's own is NORMAL (cache::open).
  std::string synchronous = "NORMAL, the store's own";
  if (const char* level = std::getenv("GD_BENCH_SYNCHRONOUS")) {
    synchronous = level;
    auto db = state().db();
    ASSERT_TRUE(cache::exec(*db, ("PRAGMA synchronous = " + synchronous).c_str()).has_value());
  }
  struct statfs fs{};
  ::statfs(dir.path().c_str(), &fs);
  std::printf("refresh pass on one Clicky account, fake answering at once, concurrency %llu, %d runs each\n",
              static_cast<unsigned long long>(kPlaces), kRuns);
  std::printf("store in %s (%s), synchronous %s\n", dir.path().c_str(),
              fs.f_type == 0x01021994 ? "tmpfs" : fs.f_type == 0xEF53 ? "ext4" : "other file system",
              synchronous.c_str());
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
    std::vector<double> pass_s, reference_s, overhead_s, overhead_cpu_s, lock_ms, call_ms, alone_call_ms;
    for (int run = 0; run < kRuns; ++run) {
      auto [reference, reference_cpu] = measured([&] { fetch_only(creds); });
      Json summary;
      auto [pass, pass_cpu] = measured([&] { summary = ok("refresh_all_sites"); });
      ASSERT_EQ(summary["refreshed"], n);
      auto alone = watched([&] { fetch_only(creds); });
      auto during = watched([&] { summary = ok("refresh_all_sites"); });
      ASSERT_EQ(summary["refreshed"], n);
      pass_s.push_back(pass);
      reference_s.push_back(reference);
      overhead_s.push_back(pass - reference);
      overhead_cpu_s.push_back(pass_cpu - reference_cpu);
      lock_ms.push_back(stats(during.lock_ms)[2]);
      call_ms.push_back(stats(during.call_ms)[2]);
      alone_call_ms.push_back(stats(alone.call_ms)[0]);
    }
    auto pass = stats(pass_s), reference = stats(reference_s), overhead = stats(overhead_s);
    auto overhead_cpu = stats(overhead_cpu_s), lock = stats(lock_ms), call_t = stats(call_ms);
    auto alone = stats(alone_call_ms);
    std::printf("  %4zu sites: pass median %.3f s (%.3f-%.3f), fetches alone %.3f s (%.3f-%.3f)\n", n, pass[0],
                pass[1], pass[2], reference[0], reference[1], reference[2]);
    std::printf("             overhead median %.3f s (%.3f-%.3f), %.0f us per site; its CPU %.3f s (%.3f-%.3f)\n",
                overhead[0], overhead[1], overhead[2], overhead[0] / static_cast<double>(n) * 1e6, overhead_cpu[0],
                overhead_cpu[1], overhead_cpu[2]);
    std::printf("             window during the pass: longest store-lock wait %.1f ms (runs %.1f-%.1f), "
                "longest list_sites %.1f ms (runs %.1f-%.1f; %.1f ms without a pass) (target: no wait above 20 ms)\n",
                lock[0], lock[1], lock[2], call_t[0], call_t[1], call_t[2], alone[0]);
    per_site.emplace_back(n, overhead[0] / static_cast<double>(n));
  }
  std::printf("  overhead per site relative to 250 sites:");
  for (auto& [n, cost] : per_site) std::printf(" %zu: %.2f", n, cost / per_site.front().second);
  std::printf(" (linear: 1.00; target: 2,000 sites under 1 s)\n");
}

}  // namespace
}  // namespace glimmerdash::testing
