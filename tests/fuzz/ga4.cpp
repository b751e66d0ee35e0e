// The Google Analytics 4 connector's answer readers: Data API reports and
// batches, realtime answers, the Admin API's property and stream lists and
// Google's error envelopes, read directly and through the connector's
// operations over a client that answers every request with the input (the
// access token is already cached, so no request asks for one).
#include "providers/ga4/ga4.hpp"
#include "providers/ga4/marked.hpp"
#include "providers/ga4/report.hpp"
#include "providers/ga4/settings.hpp"
#include "providers/ga4/token.hpp"
#include <functional>

#include "google.hpp"

using namespace glimmerdash;
using namespace glimmerdash::providers::ga4;

namespace {
const std::string kRefresh = "fuzz-refresh-token";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::google_set_up();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::text_of(data, size);
  store_token(token_key(kRefresh), "access", 3600);
  fuzz::CannedClient client(text);
  Ga4Provider p;
  models::ProviderCredentials creds(std::map<std::string, std::string>{{kRefreshTokenField, kRefresh}});
  models::AnalyticsSite site;
  site.id = "s";
  site.provider = models::Provider::Ga4;
  site.provider_site_id = "properties/123";
  // One reader or operation an input, chosen by its length (and the variant
  // by the length's next digit): a run of all of them would cost over ten
  // times as much, and mutations change the length all the time.
  const std::size_t variant = size / 7;
  const std::function<void()> operations[] = {
      [&] {
        auto value = marked::parse(text);
        if (!value) return;
        if (auto report = read_report(*value)) {
          (void)timeseries(*report);
          (void)ranked(*report, variant % 2 ? 100 : 0);
          for (const auto& row : report->rows) {
            (void)read_count(cell_at(row.metric_values, 0));
            (void)read_decimal(cell_at(row.metric_values, 1));
          }
        }
        (void)read_batch_response(*value);
      },
      [&] {
        static constexpr int kStatuses[] = {200, 400, 401, 403, 429, 500};
        (void)classify_error(kStatuses[variant % std::size(kStatuses)], text);
        (void)domain_of(text);
      },
      [&] {
        (void)p.discover_sites(client, creds);
      },
      [&] {
        auto range = variant % 2 ? models::DateRange::today() : models::DateRange::last7();
        auto shape = (variant / 2) % 2 ? models::SnapshotDetail::Overview : models::SnapshotDetail::Full;
        (void)p.fetch_snapshot(client, site, creds, range, shape);
      },
      [&] {
        (void)p.fetch_visitors_online(client, site, creds);
      },
      [&] {
        (void)property_domain(client, "access", "properties/123");
      },
      [&] {
        (void)p.test_credentials(client, creds);
      },
  };
  operations[size % std::size(operations)]();
  return 0;
}
