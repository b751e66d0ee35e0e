#pragma once
// The registry: one immutable connector per service.
#include <expected>
#include <span>
#include <vector>

#include "providers/traits.hpp"

namespace glimmerdash::providers {

// The connector of Clicky, Plausible, Umami, Ga4 or Matomo; NotImplemented
// ("any request") for the others.
std::expected<const AnalyticsProvider*, ProviderError> connector_for(models::Provider provider);
// Catalogue entries for the given services, skipping those without a connector.
std::vector<models::ProviderInfo> available(std::span<const models::Provider> providers);

}  // namespace glimmerdash::providers
