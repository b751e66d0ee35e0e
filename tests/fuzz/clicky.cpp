// The Clicky connector's answer readers: stats, account and report answers,
// read directly and through the connector's own operations over a client
// that answers every request with the input, one of them an input.
#include <cmath>

#include "providers/clicky/clicky.hpp"
#include "providers/clicky/internal.hpp"
#include <functional>

#include "support.hpp"

using namespace glimmerdash;
using namespace glimmerdash::providers::clicky;

namespace {

// Equal records, a NaN equal to a NaN (the value "nan" is a number to Clicky's readers).
bool same(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b || (std::isnan(*a) && std::isnan(*b));
}
bool same(const std::vector<StatsBlock>& a, const std::vector<StatsBlock>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].type != b[i].type || a[i].dates.size() != b[i].dates.size()) return false;
    for (std::size_t d = 0; d < a[i].dates.size(); ++d) {
      const auto &x = a[i].dates[d], &y = b[i].dates[d];
      if (x.date != y.date || x.items.size() != y.items.size()) return false;
      for (std::size_t k = 0; k < x.items.size(); ++k) {
        const auto &p = x.items[k], &q = y.items[k];
        if (p.title != q.title || p.url != q.url || !same(p.value, q.value) || !same(p.value_percent, q.value_percent))
          return false;
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::text_of(data, size);
  fuzz::CannedClient client(text);
  const auto& p = provider();
  models::ProviderCredentials site_key({{"site_id", "101"}, {"sitekey", "k"}});
  models::ProviderCredentials account({{"username", "u"}, {"password", "p"}});
  models::AnalyticsSite site;
  site.id = "s";
  site.provider = models::Provider::Clicky;
  site.provider_site_id = "101";
  // One reader or operation an input, chosen by its length (and the variant
  // by the length's next digit): each reads the answer its own way, and a
  // run of all of them would cost over ten times as much.
  constexpr std::size_t kOperations = 12;
  const std::size_t variant = size / kOperations;
  const std::function<void()> operations[kOperations] = {
      [&] {
        auto general = detail::general_stats_blocks(text);
        // The fast reader answers what the general one would, or leaves it to it.
        if (auto fast = detail::fast_stats_blocks(text)) {
          if (!general || !same(*fast, *general)) __builtin_trap();
        }
      },
      [&] {
        if (auto blocks = read_stats_blocks(text)) {
          (void)timeseries(*blocks);
          (void)first_value(*blocks, "visitors");
          for (const auto& b : *blocks)
            for (const auto& d : b.dates) (void)ranked(d.items);
          (void)detail::report_ranked_rows(*blocks, "pages");
        }
      },
      [&] {
        (void)stats_error(text);
        (void)account_error(text);
        if (auto parsed = detail::parse(text, detail::Quote::No)) (void)detail::read_account_sites(*parsed);
      },
      [&] {
        if (auto rows = detail::raw_rows(text, variant % 2 ? "visitors-list" : "actions-list"))
          for (const auto* item : rows->items) {
            (void)detail::visitor_row(*item);
            (void)detail::action_row(*item);
          }
        if (auto blocks = detail::parse_blocks(text)) (void)detail::report_ranked_rows(*blocks, "searches");
      },
      [&] {
        (void)p.test_credentials(client, site_key);
      },
      [&] {
        (void)p.test_credentials(client, account);
      },
      [&] {
        (void)p.discover_sites(client, account);
      },
      [&] {
        auto range = variant % 2 ? models::DateRange::today() : models::DateRange::last7();
        auto shape = (variant / 2) % 2 ? models::SnapshotDetail::Overview : models::SnapshotDetail::Full;
        (void)p.fetch_snapshot(client, site, site_key, range, shape);
      },
      [&] {
        (void)p.fetch_visitors_online(client, site, site_key);
      },
      [&] {
        (void)ClickyProvider::fetch_report(client, "pages", reports::ReportKind::Ranked, site, site_key,
                                           models::DateRange::today(), ReportPaging::one_page(1));
      },
      [&] {
        (void)ClickyProvider::fetch_report(client, "visitors-list", reports::ReportKind::Visitors, site, site_key,
                                           models::DateRange::today(), ReportPaging::one_page(2));
      },
      [&] {
        (void)ClickyProvider::fetch_report(client, "actions-list", reports::ReportKind::Actions, site, site_key,
                                           models::DateRange::yesterday(), ReportPaging::all());
      },
  };
  operations[size % kOperations]();
  return 0;
}
