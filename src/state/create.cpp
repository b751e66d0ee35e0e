// Building the state at start-up. Kept apart from the rest of the state so
// that code which only assembles a state from parts does not pull in the
// network client.
#include <sodium.h>

#include "cache/cache.hpp"
#include "log/log.hpp"
#include "state/handle.hpp"
#include "state/state.hpp"

namespace glimmerdash {

std::expected<std::unique_ptr<AppState>, AppError> AppState::create(const AppHandle& handle) {
  return create(handle, secrets::MachineIdSources{});
}

std::expected<std::unique_ptr<AppState>, AppError> AppState::create(const AppHandle& handle,
                                                                    const secrets::MachineIdSources& machine_id) {
  auto db = cache::open(handle);
  if (!db) return std::unexpected(db.error());

  providers::http::ClientConfig config;
  config.user_agent = "Glimmerdash/3.0.1";
  config.total_timeout = std::chrono::seconds(20);
  auto http = providers::http::HttpClient::create(config);
  if (!http) {
    log::warn("glimmerdash_lib::state", "cannot build HTTP client: " + http.error());
    return std::unexpected(AppError::internal(
        with_support("Glimmerdash could not start its network client. Restart the app, and write to ")));
  }

  auto key = secrets::derive_key(machine_id);
  if (!key) return std::unexpected(AppError::from(key.error()));
  secrets::SecretStore vault(*key);
  sodium_memzero(key->data(), key->size());

  return std::make_unique<AppState>(db->release(), std::move(*http), std::move(vault));
}

}  // namespace glimmerdash
