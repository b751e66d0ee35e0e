// The store's hot reads on a real file: the newest snapshot of one site and
// period among 50 sites x 400 cached snapshots, and the site list. Prints
// figures only.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cache/cache.hpp"
#include "log/log.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace glimmerdash;

// Fifty sites times four hundred snapshots gives 20,000 rows, each with its own full JSON payload,
// so a lookup must pick one row among many.
constexpr int kSites = 50;
constexpr int kSnapshotsPerSite = 400;

// Gives each row a payload of realistic size: ten top pages, ten sources and seven days of
// visitors. A range text that DateRange::from_str rejects is stored as today instead.
std::string payload(const std::string& site, const std::string& range, const std::string& fetched_at) {
  AnalyticsSnapshot s;
  s.site_id = site;
  s.fetched_at = fetched_at;
  auto r = DateRange::from_str(range);
  s.date_range = r ? *r : DateRange::today();
  s.detail = SnapshotDetail::Overview;
  s.metrics = {1234, 5678, 41.5, 73.25, 12};
  for (int i = 0; i < 10; ++i) {
    s.top_pages.push_back({"/page/" + std::to_string(i), static_cast<std::uint64_t>(100 - i), 10.0});
    s.top_sources.push_back({"source-" + std::to_string(i), static_cast<std::uint64_t>(50 - i), std::nullopt});
  }
  for (int d = 1; d <= 7; ++d) s.visitors_timeseries.push_back({"2024-05-0" + std::to_string(d), 100, 200});
  return models::to_json(s).dump();
}

// Built once and shared by both benchmarks. All inserts run inside one transaction, so the 20,000
// rows are committed together rather than one by one.
struct Fixture {
  testing::TempDir dir;
  cache::Connection db;
  std::vector<std::string> site_ids;

  Fixture() {
    // The sink swallows every log line, so logging adds no cost to the timings.
    log::set_sink([](log::Level, std::string_view, std::string_view) {});
    auto c = cache::open(dir.path());
    if (!c) {
      std::fprintf(stderr, "cannot open the store: %s\n", c.error().debug().c_str());
      std::abort();
    }
    db = std::move(*c);
    auto tx = cache::Transaction::begin(db.get());
    for (int i = 0; i < kSites; ++i) {
      // The last field is true only for sites 0, 7, 14 and so on up to 49.
      cache::NewSiteInput in{Provider::Clicky, std::to_string(i), "Site " + std::to_string(i),
                             "site" + std::to_string(i) + ".example", "cred", i % 7 == 0};
      site_ids.push_back(cache::insert_site(db.get(), in).value().id);
    }
    // Written directly: the store itself never keeps this many rows per site,
    // which makes this a pessimistic figure.
    for (const auto& id : site_ids) {
      for (int n = 0; n < kSnapshotsPerSite; ++n) {
        static const char* kNamed[] = {"today", "yesterday", "7d", "30d"};
        std::string range;
        const char* detail = n % 2 ? "full" : "overview";
        // For n from 0 to 7, each named range is used twice: even n is overview and odd n is full.
        // For example, n=0 is today/overview and n=1 is today/full, so every site has the today
        // rows that BM_LatestSnapshot reads.
        if (n < 8) {
          range = kNamed[n / 2];
        } else {
          char buf[40];
          // Month 1+(n/28)%12 and day 1+n%28; for example, n=8 gives
          // "custom:2023-01-09:2024-01-01".
          std::snprintf(buf, sizeof buf, "custom:2023-%02d-%02d:2024-01-01", 1 + (n / 28) % 12, 1 + n % 28);
          range = buf;
        }
        char ts[40];
        // The time counts up one second per n, so n=399 is 00:06:39, and a larger n always means a
        // later fetched_at.
        std::snprintf(ts, sizeof ts, "2024-05-01T%02d:%02d:%02d+00:00", n / 3600, (n / 60) % 60, n % 60);
        auto stmt = cache::Statement::prepare(db.get(),
                                              "INSERT OR REPLACE INTO snapshots (site_id, date_range, detail, "
                                              "fetched_at, payload) VALUES (?1, ?2, ?3, ?4, ?5)");
        stmt->bind(1, id);
        stmt->bind(2, range);
        stmt->bind(3, detail);
        stmt->bind(4, std::string(ts));
        stmt->bind(5, payload(id, range, ts));
        stmt->run();
      }
    }
    tx->commit();
  }
};

// A function-local static, so the costly setup runs on first use, outside any timed loop.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_LatestSnapshot(benchmark::State& state) {
  auto& f = fixture();
  std::size_t i = 0;
  for (auto _ : state) {
    // Cycles through the sites with i modulo 50, so consecutive iterations query different sites.
    auto snap = cache::get_latest_snapshot(f.db.get(), f.site_ids[i++ % f.site_ids.size()], DateRange::today());
    benchmark::DoNotOptimize(snap);
  }
}
BENCHMARK(BM_LatestSnapshot);

void BM_ListSites(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto sites = cache::list_sites(f.db.get());
    benchmark::DoNotOptimize(sites);
  }
}
BENCHMARK(BM_ListSites);

}  // namespace

BENCHMARK_MAIN();
