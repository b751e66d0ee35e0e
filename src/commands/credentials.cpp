/*
 * Implements the account commands over the cache database and the state's vault of encrypted login
 * fields. Writes that touch both the account row and the vault envelope run inside one cache
 * transaction and return before commit on any failure. Commands that reach a service first load
 * the login through open_login_for. That helper refuses a reference stored under a different
 * provider, then the login is handed to the provider's connector.
 */
#include "commands/credentials.hpp"

#include "cache/cache.hpp"
#include "providers/providers.hpp"
#include "state/state.hpp"

namespace glimmerdash::commands::credentials {

namespace {

// Returned by store_credential when the secrets map has no fields at all.
const char* const kEmptySecrets = "A required field was left empty. Fill in every required field, then connect again.";
const char* const kOtherService =
    "This account belongs to another service. Pick the matching service, then try again.";

// The login's fields, after checking that it belongs to the service it is
// about to be sent to: one service's password must never reach another.
AppResult<models::ProviderCredentials> open_login_for(AppState& state, models::Provider provider,
                                                      const models::CredentialRef& ref) {
  auto db = state.db();
  if (!db) return std::unexpected(db.error());
  // The owning provider is looked up before the vault is read, so a mismatched reference fails
  // without its fields ever being loaded.
  auto owner = cache::get_credential_provider(*db, ref);
  if (!owner) return std::unexpected(owner.error());
  // Example: a reference created for Umami and tested as Matomo gets kOtherService as an
  // invalid-input error.
  if (*owner != provider) return std::unexpected(AppError::invalid_input(kOtherService));
  auto creds = state.vault().get(*db, ref);
  if (!creds) return std::unexpected(AppError::from(creds.error()));
  return std::move(*creds);
}

}  // namespace

AppResult<models::CredentialRef> persist_credential(AppState& state, models::Provider provider,
                                                    const models::ProviderCredentials& secrets,
                                                    std::optional<std::string> label) {
  // The connector is resolved first because its display name may be needed, so an unsupported
  // provider fails before anything is written.
  auto connector = providers::connector_for(provider);
  if (!connector) return std::unexpected(AppError::from(connector.error()));
  std::string name;
  // Trimming means a label of only whitespace becomes empty and falls through to the display name.
  if (label) name = std::string(models::trim_unicode(*label));
  if (name.empty()) name = (*connector)->display_name();
  // One fresh reference keys both the row and the vault entry, and is returned to the caller.
  models::CredentialRef ref = cache::new_uuid_v4();

  auto db = state.db();
  if (!db) return std::unexpected(db.error());
  auto tx = cache::Transaction::begin(*db);
  if (!tx) return std::unexpected(tx.error());
  // The row is inserted before the envelope. A failure at either step returns before commit.
  if (auto row = cache::insert_credential(*db, ref, provider, name); !row) return std::unexpected(row.error());
  if (auto put = state.vault().put(*db, ref, secrets); !put) return std::unexpected(AppError::from(put.error()));
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  return ref;
}

AppResult<models::CredentialRef> store_credential(AppState& state, models::Provider provider,
                                                  const models::ProviderCredentials& secrets,
                                                  std::optional<std::string> label) {
  // Only an empty map is refused here; the individual field values are not inspected.
  if (secrets.fields().empty()) return std::unexpected(AppError::invalid_input(kEmptySecrets));
  return persist_credential(state, provider, secrets, std::move(label));
}

AppResult<std::vector<models::CredentialSummary>> list_credentials(AppState& state) {
  auto db = state.db();
  if (!db) return std::unexpected(db.error());
  return cache::list_credentials(*db);
}

AppResult<void> delete_credential(AppState& state, const models::CredentialRef& ref) {
  auto db = state.db();
  if (!db) return std::unexpected(db.error());
  auto n = cache::count_sites_using_credential(*db, ref);
  if (!n) return std::unexpected(n.error());
  // Example: with 2 sites the message reads "2 sites still use this account. Remove them first.";
  // with 1 it reads "1 site still uses this account. Remove it first."
  if (*n >= 1) {
    bool one = *n == 1;
    return std::unexpected(AppError::invalid_input(std::to_string(*n) + (one ? " site" : " sites") +
                                                   (one ? " still uses" : " still use") + " this account. Remove " +
                                                   (one ? "it" : "them") + " first."));
  }
  // Envelope and row go together or not at all, so no account is left listed
  // without its login.
  auto tx = cache::Transaction::begin(*db);
  if (!tx) return std::unexpected(tx.error());
  // The vault envelope is removed before the row, both inside the same transaction.
  if (auto r = state.vault().remove(*db, ref); !r) return std::unexpected(AppError::from(r.error()));
  if (auto r = cache::delete_credential(*db, ref); !r) return std::unexpected(r.error());
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  return {};
}

AppResult<models::CredentialTestResult> test_credential(AppState& state, models::Provider provider,
                                                        const models::CredentialRef& ref) {
  auto creds = open_login_for(state, provider, ref);
  if (!creds) return std::unexpected(creds.error());
  auto connector = providers::connector_for(provider);
  if (!connector) return std::unexpected(AppError::from(connector.error()));
  auto tested = (*connector)->test_credentials(state.http(), *creds);
  // A login the service rejects is a successful answer with ok false and the connector's message.
  // Only lookup, database and vault failures become command errors.
  if (tested) return models::CredentialTestResult{true, std::nullopt};
  return models::CredentialTestResult{false, tested.error().message()};
}

AppResult<std::vector<models::DiscoveredSite>> discover_provider_sites(AppState& state, models::Provider provider,
                                                                       const models::CredentialRef& ref) {
  auto creds = open_login_for(state, provider, ref);
  if (!creds) return std::unexpected(creds.error());
  auto connector = providers::connector_for(provider);
  if (!connector) return std::unexpected(AppError::from(connector.error()));
  auto found = (*connector)->discover_sites(state.http(), *creds);
  if (!found) return std::unexpected(AppError::from(found.error()));
  {
    // The database is opened only after discovery over the network has succeeded, and the block
    // ends its handle before the sites are returned.
    auto db = state.db();
    if (!db) return std::unexpected(db.error());
    // An empty map leaves the stored envelope untouched (the vault's rule).
    if (auto m = state.vault().merge(*db, ref, models::ProviderCredentials(found->extra_fields)); !m)
      return std::unexpected(AppError::from(m.error()));
  }
  return std::move(found->sites);
}

}  // namespace glimmerdash::commands::credentials
