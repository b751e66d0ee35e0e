// The Umami connector's answer readers: login, websites, active, stats,
// pageviews and metrics answers, read directly and through the connector's
// operations (Cloud and self-hosted) over a client that answers every
// request with the input.
#include "providers/umami/umami.hpp"
#include <functional>

#include "support.hpp"

using namespace glimmerdash;
using namespace glimmerdash::providers::umami;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet();
  setenv("TZ", "UTC", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::text_of(data, size);
  (void)parse_strict(text);
  if (auto value = parse_marked(text)) {
    (void)read_login(*value);
    (void)read_websites(*value);
    (void)read_active(*value);
    if (auto stats = read_stats(*value)) {
      for (const auto* v : {&stats->pageviews, &stats->visitors, &stats->visits, &stats->bounces, &stats->totaltime})
        (void)count_of(stat_number(*v));
    }
    if (auto pv = read_pageviews(*value)) (void)timeseries(*pv);
    if (auto points = read_metrics(*value)) (void)ranked(*points);
    (void)stat_number(&*value);
  }
  (void)first_chars(text, 120);

  fuzz::CannedClient client(text);
  UmamiProvider p(Endpoints{"http://127.0.0.1:9", "http://127.0.0.1:9"});
  models::ProviderCredentials cloud(std::map<std::string, std::string>{{"api_key", "k"}});
  models::ProviderCredentials self_hosted({{"base_url", "http://127.0.0.1:9"}, {"username", "u"}, {"password", "p"}});
  models::AnalyticsSite site;
  site.id = "s";
  site.provider = models::Provider::Umami;
  site.provider_site_id = "w";
  auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1765843200));
  // One operation an input, chosen by its length: each operation reads the
  // answer its own way, and a run of all of them would cost ten times as much.
  const std::function<void()> operations[] = {
      [&] { (void)p.test_credentials(client, cloud); },
      [&] { (void)p.test_credentials(client, self_hosted); },
      [&] { (void)p.discover_sites(client, cloud); },
      [&] { (void)p.discover_sites(client, self_hosted); },
      [&] { (void)p.fetch_visitors_online(client, site, cloud); },
      [&] { (void)p.fetch_visitors_online(client, site, self_hosted); },
      [&] {
        for (auto range : {models::DateRange::today(), models::DateRange::last7()})
          for (auto detail : {models::SnapshotDetail::Overview, models::SnapshotDetail::Full})
            (void)p.fetch_snapshot_at(client, site, cloud, range, detail, now);
      },
      [&] {
        (void)p.fetch_snapshot_at(client, site, self_hosted, models::DateRange::yesterday(),
                                  models::SnapshotDetail::Full, now);
      },
  };
  operations[size % std::size(operations)]();
  return 0;
}
