// Benchmark (disabled in the normal run; start it with
// --gtest_also_run_disabled_tests --gtest_filter='ClickyBench.*'): full
// snapshots from the fake Clicky with answers of about 1 MiB and 8 MiB, beside
// the time to only read the same bytes over loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <ctime>
#include <fstream>

#include "fake_clicky.hpp"
#include "providers/clicky/clicky.hpp"
#include "providers/http/http.hpp"

namespace glimmerdash::providers::clicky {
namespace {

using glimmerdash::testing::FakeClicky;

// A stats answer of about `bytes` bytes: the nine blocks, "pages" padded out
// with items the way a busy site's answer looks. Built as text, so the setup
// does not swell the process's memory.
std::string answer_of(std::size_t bytes) {
  std::string out = "[";
  for (const char* t : {"visitors", "actions-pageviews", "bounce-rate", "time-average", "visitors-online"})
    out += glimmerdash::testing::value_block(t, "1,234").dump() + ",";
  for (const char* t : {"traffic-sources", "countries", "web-browsers"})
    out += glimmerdash::testing::block(t, Json::array({Json{{"title", "x"}, {"value", "5"}}})).dump() + ",";
  out += R"({"type":"pages","dates":[{"date":"2025-03-31","items":[)";
  for (int i = 0; out.size() < bytes - 200; ++i) {
    if (i) out += ',';
    std::string n = std::to_string(i);
    out += R"({"title":"/blog/post-)" + n + R"(-about-something-long","value":")" +
           std::to_string(100000 - i % 1000) + R"(","value_percent":"0.42","url":"https://example.com/blog/post-)" +
           n + "\"}";
  }
  out += "]}]}]";
  return out;
}

// Resets the peak resident size, so the next reading covers what follows.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void run(std::size_t bytes, int rounds) {
  FakeClicky fake;
  fake.accept_site("101", "abc");
  std::string body = answer_of(bytes);
  ASSERT_TRUE(read_stats_blocks(body));
  auto client = glimmerdash::testing::test_client();
  ASSERT_TRUE(client);
  models::AnalyticsSite site;
  site.id = "s";
  site.provider_site_id = "101";
  models::ProviderCredentials login{std::map<std::string, std::string>{{"sitekey", "abc"}}};
  http::Pairs query = {{"site_id", "101"}, {"sitekey", "abc"}, {"type", "visitors"}, {"date", "today"},
                       {"output", "json"}};

  using Clock = std::chrono::steady_clock;
  std::vector<double> floor_ms, snapshot_ms;
  long floor_peak = 0, snapshot_peak = 0;
  for (int i = 0; i < rounds; ++i) {
    // The floor: the same two answers read as text and nothing else.
    fake.queue({200, body});
    fake.queue({200, "[]"});
    reset_peak();
    long before = peak_rss_kib();
    auto t0 = Clock::now();
    auto a = http::get_text(*client, fake.base_url() + "/api/stats/4", query);
    auto b = http::get_text(*client, fake.base_url() + "/api/stats/4", query);
    auto t1 = Clock::now();
    floor_peak = std::max(floor_peak, peak_rss_kib() - before);
    ASSERT_TRUE(a && b);
    a = {};
    fake.queue({200, body});
    fake.queue({200, "[]"});
    reset_peak();
    before = peak_rss_kib();
    auto t2 = Clock::now();
    auto snap = provider().fetch_snapshot(*client, site, login, models::DateRange::today(),
                                          models::SnapshotDetail::Full);
    auto t3 = Clock::now();
    snapshot_peak = std::max(snapshot_peak, peak_rss_kib() - before);
    ASSERT_TRUE(snap) << snap.error().debug();
    floor_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    snapshot_ms.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
  }
  // The decoding and mapping alone, on this thread's processor time (less
  // disturbed by other work on the machine than the wall-clock figures).
  std::vector<double> decode_ms;
  for (int i = 0; i < rounds; ++i) {
    timespec c0{}, c1{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
    auto blocks = read_stats_blocks(body);
    ASSERT_TRUE(blocks);
    std::size_t n = 0;
    for (const char* t : {"pages", "traffic-sources", "countries", "web-browsers"})
      for (const auto& b : *blocks)
        if (b.type == t && !b.dates.empty()) n += ranked(b.dates.front().items).size();
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
    ASSERT_GT(n, 0u);
    decode_ms.push_back((c1.tv_sec - c0.tv_sec) * 1e3 + (c1.tv_nsec - c0.tv_nsec) / 1e6);
  }
  std::printf("answer %zu bytes: decoding and mapping alone %.2f ms of processor time\n", body.size(),
              median(decode_ms));
  double f = median(floor_ms), s = median(snapshot_ms);
  std::printf(
      "answer %zu bytes, median of %d: read only %.2f ms (peak +%ld KiB), full snapshot %.2f ms (peak +%ld KiB); "
      "decoding and mapping add %.0f%%\n",
      body.size(), rounds, f, floor_peak, s, snapshot_peak, 100.0 * (s - f) / f);
}

TEST(ClickyBench, DISABLED_FullSnapshot1MiB) { run(1u << 20, 20); }
TEST(ClickyBench, DISABLED_FullSnapshot8MiB) { run(8u * 1024 * 1024 - 1024, 5); }

}  // namespace
}  // namespace glimmerdash::providers::clicky
