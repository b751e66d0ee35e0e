#pragma once
// The Google Analytics 4 connector: the Data API for reports and visitors
// online, the Admin API for the properties a login can read. Stateless; the
// only shared state is the access-token cache of token.hpp.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/ga4/report.hpp"
#include "providers/ga4/settings.hpp"
#include "providers/ga4/token.hpp"
#include "providers/traits.hpp"

namespace glimmerdash::providers::ga4 {

// At most this many data-stream look-ups run at once during discovery.
inline constexpr std::size_t kLookupWindow = 6;
inline constexpr std::size_t kBatchSize = 5;

class Ga4Provider final : public AnalyticsProvider {
 public:
  models::Provider id() const override { return models::Provider::Ga4; }
  const char* display_name() const override { return "Google Analytics 4"; }
  models::ProviderCapabilities capabilities() const override { return {true, false}; }
  std::size_t max_concurrent_refreshes() const override { return 4; }
  const std::vector<models::CredentialMode>& credential_modes() const override;
  std::expected<void, ProviderError> test_credentials(const HttpClient& client,
                                                      const models::ProviderCredentials& creds) const override;
  std::expected<Discovery, ProviderError> discover_sites(const HttpClient& client,
                                                         const models::ProviderCredentials& creds) const override;
  std::expected<models::AnalyticsSnapshot, ProviderError> fetch_snapshot(
      const HttpClient& client, const models::AnalyticsSite& site, const models::ProviderCredentials& creds,
      const models::DateRange& range, models::SnapshotDetail detail) const override;
  std::expected<std::optional<std::uint32_t>, ProviderError> fetch_visitors_online(
      const HttpClient& client, const models::AnalyticsSite& site,
      const models::ProviderCredentials& creds) const override;
  std::string deep_link(const models::AnalyticsSite& site) const override;

  // Active users over the last five minutes of one property.
  static std::expected<std::uint32_t, ProviderError> realtime(const HttpClient& client, const std::string& token,
                                                              const std::string& property);
  // Sends the requests in batches of five, one batch after another; one
  // report per request, in request order.
  static std::expected<std::vector<Report>, ProviderError> run_reports(const HttpClient& client,
                                                                       const std::string& token,
                                                                       const std::string& property,
                                                                       const std::vector<Json>& requests);
};

// The web site's domain named by a stream's address, or none.
std::optional<std::string> domain_of(std::string_view uri);
// The domain of a property's first web stream that names one; none on any failure.
std::optional<std::string> property_domain(const HttpClient& client, const std::string& token,
                                           const std::string& property);

}  // namespace glimmerdash::providers::ga4
