#pragma once
// Account commands: stored logins at the analytics services.
#include <optional>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "models/models.hpp"

namespace glimmerdash {
class AppState;
}

namespace glimmerdash::commands::credentials {

// Creates the account row and its encrypted fields in one transaction (both or
// neither). A blank or missing label becomes the connector's display name.
AppResult<models::CredentialRef> persist_credential(AppState& state, models::Provider provider,
                                                    const models::ProviderCredentials& secrets,
                                                    std::optional<std::string> label);

AppResult<models::CredentialRef> store_credential(AppState& state, models::Provider provider,
                                                  const models::ProviderCredentials& secrets,
                                                  std::optional<std::string> label);
AppResult<std::vector<models::CredentialSummary>> list_credentials(AppState& state);
AppResult<void> delete_credential(AppState& state, const models::CredentialRef& ref);
// Blocking: reaches the service.
AppResult<models::CredentialTestResult> test_credential(AppState& state, models::Provider provider,
                                                        const models::CredentialRef& ref);
AppResult<std::vector<models::DiscoveredSite>> discover_provider_sites(AppState& state, models::Provider provider,
                                                                       const models::CredentialRef& ref);

}  // namespace glimmerdash::commands::credentials
