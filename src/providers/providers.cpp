/*
 * Maps each service in models::Provider to one statically allocated connector that holds no state;
 * Fathom, SimpleAnalytics and Cloudflare have no connector and report not_implemented. available
 * builds catalogue entries only for the services that resolve, reading each connector's id, name,
 * capabilities and credential modes.
 */
#include "providers/providers.hpp"

#include "providers/clicky/clicky.hpp"
#include "providers/ga4/ga4.hpp"
#include "providers/matomo/matomo.hpp"
#include "providers/plausible/plausible.hpp"
#include "providers/umami/umami.hpp"

namespace glimmerdash::providers {

namespace {
// Connectors hold no state: one immutable instance each serves every thread.
const clicky::ClickyProvider kClicky;
const plausible::PlausibleProvider kPlausible;
const umami::UmamiProvider kUmami;
const ga4::Ga4Provider kGa4;
const matomo::MatomoProvider kMatomo;
}  // namespace

// Returns the address of a namespace-scope constant, so the pointer stays valid for the whole
// program and every caller shares the one instance.
std::expected<const AnalyticsProvider*, ProviderError> connector_for(models::Provider provider) {
  switch (provider) {
    case models::Provider::Clicky: return &kClicky;
    case models::Provider::Plausible: return &kPlausible;
    case models::Provider::Umami: return &kUmami;
    case models::Provider::Ga4: return &kGa4;
    case models::Provider::Matomo: return &kMatomo;
    case models::Provider::Fathom:
    case models::Provider::SimpleAnalytics:
    case models::Provider::Cloudflare: break;
  }
  return std::unexpected(ProviderError::not_implemented(provider, "any request"));
}

std::vector<models::ProviderInfo> available(std::span<const models::Provider> providers) {
  std::vector<models::ProviderInfo> out;
  for (auto p : providers) {
    auto c = connector_for(p);
    // Services without a connector are skipped without an error, so the result can be shorter than
    // the input; entries keep the input's order.
    if (!c) continue;
    const AnalyticsProvider& connector = **c;
    out.push_back({connector.id(), connector.display_name(), connector.capabilities(),
                   connector.credential_modes()});
  }
  return out;
}

}  // namespace glimmerdash::providers
