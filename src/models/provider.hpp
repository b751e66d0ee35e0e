#pragma once
// Which analytics service: one byte, text form on the wire and in the store.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace glimmerdash::models {

using Json = nlohmann::ordered_json;

enum class Provider : std::uint8_t {
  Clicky = 0, Plausible, Umami, Ga4, Matomo, Fathom, SimpleAnalytics, Cloudflare
};
inline constexpr Provider kAllProviders[] = {
    Provider::Clicky, Provider::Plausible, Provider::Umami, Provider::Ga4,
    Provider::Matomo, Provider::Fathom, Provider::SimpleAnalytics, Provider::Cloudflare};

std::string_view to_string(Provider p);        // "clicky" ... "cloudflare"
std::string_view debug_name(Provider p);       // "Clicky" ... "Cloudflare"
// The JSON reader's form: exactly the eight texts; the error text is the reader's own.
std::expected<Provider, std::string> provider_from_json(const Json& value);

}  // namespace glimmerdash::models
