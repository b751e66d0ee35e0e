#pragma once
// The credential vault: logins encrypted under a key derived from the
// application id and the machine id.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "error/error.hpp"
#include "models/models.hpp"

namespace glimmerdash::secrets {

using Key = std::array<std::uint8_t, 32>;

// Fixed inputs of the key derivation: changing any of them changes the key and
// makes every stored login undecryptable.
inline constexpr std::string_view kApplicationId = "com.glimmerdash.app";
inline constexpr std::string_view kKeySalt = "ferrowinds.lockbox-kernels.pepper.r7";
inline constexpr std::string_view kKeyInfo = "org.morrowfield.kit:vaultkeeper-derivates:r7";

// Envelope: version byte, 24-byte nonce, ciphertext with its 16-byte tag.
inline constexpr std::uint8_t kEnvelopeVersion = 1;
inline constexpr std::size_t kNonceBytes = 24;
inline constexpr std::size_t kTagBytes = 16;

// RFC 5869 HKDF with SHA-256 (extract with the salt, expand with the info).
// An empty salt means the RFC's default (hash-length zeros). Error text on an
// invalid length or a library failure.
std::expected<std::vector<std::uint8_t>, std::string> hkdf_sha256(std::span<const std::uint8_t> ikm,
                                                                  std::span<const std::uint8_t> salt,
                                                                  std::span<const std::uint8_t> info,
                                                                  std::size_t length);

// Where the machine identifier is read from, in order (tests point elsewhere).
struct MachineIdSources {
  std::vector<std::string> paths{"/var/lib/dbus/machine-id", "/etc/machine-id"};
};

// The machine identifier is the first source that can be opened and read,
// trimmed; a readable but empty source is an error (no fall-through).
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
