// The Matomo connector's answer readers: error documents, totals, report
// rows, live visitors and bulk answers, read directly and through the
// connector's operations over a client that answers every request with the input.
#include "providers/matomo/matomo.hpp"
#include <functional>

#include "support.hpp"

using namespace glimmerdash;
using namespace glimmerdash::providers::matomo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::text_of(data, size);
  if (auto value = parse(text)) {
    (void)error_in(*value);
    std::uint64_t total = 0;
    if (auto t = read_totals(*value)) total = t->nb_visits.value_or(0);
    (void)read_row(*value);
    (void)live_visitors(*value);
    (void)ranked(&*value, total);
    (void)ranked(&*value, 0);
    (void)timeseries(*value, *value);
    (void)number(&*value);
    if (value->is_array())
      for (const auto& item : *value) {
        (void)read_totals(item);
        (void)read_row(item);
        (void)timeseries(item, *value);
      }
  }

  fuzz::CannedClient client(text);
  MatomoProvider p;
  models::ProviderCredentials creds({{"base_url", "http://127.0.0.1:9/matomo"}, {"token_auth", "t"}});
  models::AnalyticsSite site;
  site.id = "s";
  site.provider = models::Provider::Matomo;
  site.provider_site_id = "http://127.0.0.1:9/matomo|3";
  fuzz::one_operation(p, client, site, creds, size);
  return 0;
}
