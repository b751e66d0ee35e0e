/*
 * Loads one stored site, or the site together with its login from the vault, holding the store
 * lock only for these reads and releasing it on return.
 */
#include "commands/site_access.hpp"

#include "cache/cache.hpp"
#include "state/state.hpp"

namespace glimmerdash::commands {

AppResult<models::AnalyticsSite> load_site(AppState& state, const std::string& site_id) {
  auto db = state.db();
  if (!db) return std::unexpected(db.error());
  return cache::get_site(*db, site_id);
}

AppResult<SiteLogin> load_site_login(AppState& state, const std::string& site_id) {
  auto db = state.db();
  if (!db) return std::unexpected(db.error());
  auto site = cache::get_site(*db, site_id);
  if (!site) return std::unexpected(site.error());
  auto creds = state.vault().get(*db, site->credentials);
  // Vault failures become Secrets errors, so the user sees the vault's own message.
  if (!creds) return std::unexpected(AppError::from(creds.error()));
  return SiteLogin{std::move(*site), std::move(*creds)};
}

}  // namespace glimmerdash::commands
