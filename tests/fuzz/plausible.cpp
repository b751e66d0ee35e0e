// The Plausible connector's answer readers: query and realtime answers, read
// directly and through the connector's operations over a client that answers
// every request with the input.
#include "providers/plausible/plausible.hpp"
#include <functional>

#include "support.hpp"

using namespace glimmerdash;
using namespace glimmerdash::providers::plausible;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::text_of(data, size);
  if (auto outcome = read_query_outcome(text); outcome && outcome->response) {
    const auto& rows = outcome->response->results;
    (void)parse_series(rows);
    (void)parse_ranked(rows);
    std::vector<std::string> names = {"visitors", "pageviews", "bounce_rate", "visit_duration"};
    for (const auto& r : rows) {
      (void)dimension(r);
      MetricSet m(names, r.metrics);
      for (const auto& n : names) (void)m.read(n);
    }
  }
  (void)parse_realtime(text);
  (void)classify_api_error(text);

  fuzz::CannedClient client(text);
  PlausibleProvider p;
  models::ProviderCredentials creds({{"api_key", "k"}, {"site_id", "example.com"}});
  models::AnalyticsSite site;
  site.id = "s";
  site.provider = models::Provider::Plausible;
  site.provider_site_id = "example.com";
  fuzz::one_operation(p, client, site, creds, size);
  return 0;
}
