#pragma once
// The credential vault: logins encrypted under a key derived from the
// application id and the machine id.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "error/error.hpp"
#include "models/models.hpp"

namespace glimmerdash::secrets {

using Key = std::array<std::uint8_t, 32>;

// Where the machine identifier is read from, in order (tests point elsewhere).
struct MachineIdSources {
  std::vector<std::string> paths{"/var/lib/dbus/machine-id", "/etc/machine-id"};
};

std::expected<Key, SecretsError> derive_key(const MachineIdSources& sources = {});

class SecretStore {
 public:
  explicit SecretStore(const Key& key);
  SecretStore(SecretStore&& other) noexcept;
  SecretStore& operator=(SecretStore&& other) noexcept;
  SecretStore(const SecretStore&) = delete;
  ~SecretStore();  // wipes the key

  // The caller holds the store connection's lock.
  std::expected<models::ProviderCredentials, SecretsError> get(sqlite3* db, const models::CredentialRef& ref) const;
  std::expected<void, SecretsError> put(sqlite3* db, const models::CredentialRef& ref,
                                        const models::ProviderCredentials& creds) const;
  std::expected<void, SecretsError> merge(sqlite3* db, const models::CredentialRef& ref,
                                          const models::ProviderCredentials& update) const;
  std::expected<void, SecretsError> remove(sqlite3* db, const models::CredentialRef& ref) const;

 private:
  Key key_{};
};

}  // namespace glimmerdash::secrets
