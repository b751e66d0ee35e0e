/*
 * Declares the interface each analytics connector implements, covering catalogue data, login
 * checks, site discovery, snapshot and realtime fetches, and dashboard links. Every member is
 * const, and the registry hands one shared const instance per service to all callers, so an
 * implementation keeps no per-call state. Each network operation runs on the HttpClient the caller
 * passes in.
 */
#pragma once
// The connector interface every analytics service implements. Network
// operations block the calling worker thread of the run time.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "models/models.hpp"
#include "providers/error.hpp"
#include "providers/http/client.hpp"

namespace glimmerdash::providers {

using http::HttpClient;

// The result of discover_sites: the sites found, plus login fields to store with them; Plausible
// returns one site and no extra fields.
struct Discovery {
  std::vector<models::DiscoveredSite> sites;
  std::map<std::string, std::string> extra_fields;  // merged into the stored login
};

class AnalyticsProvider {
 public:
  virtual ~AnalyticsProvider() = default;
  virtual models::Provider id() const = 0;
  virtual const char* display_name() const = 0;
  virtual models::ProviderCapabilities capabilities() const = 0;
  virtual std::size_t max_concurrent_refreshes() const = 0;
  virtual const std::vector<models::CredentialMode>& credential_modes() const = 0;
  virtual std::expected<void, ProviderError> test_credentials(const HttpClient& client,
                                                              const models::ProviderCredentials& creds) const = 0;
  virtual std::expected<Discovery, ProviderError> discover_sites(const HttpClient& client,
                                                                 const models::ProviderCredentials& creds) const = 0;
  virtual std::expected<models::AnalyticsSnapshot, ProviderError> fetch_snapshot(
      const HttpClient& client, const models::AnalyticsSite& site, const models::ProviderCredentials& creds,
      const models::DateRange& range, models::SnapshotDetail detail) const = 0;
  // The optional lets a connector succeed without a count; Plausible always returns one.
  virtual std::expected<std::optional<std::uint32_t>, ProviderError> fetch_visitors_online(
      const HttpClient& client, const models::AnalyticsSite& site,
      const models::ProviderCredentials& creds) const = 0;
  virtual std::string deep_link(const models::AnalyticsSite& site) const = 0;
};

}  // namespace glimmerdash::providers
