/*
 * Keeps provider credentials encrypted in the credential_secrets table. derive_key reads the first
 * readable machine id file, joins it with the application id, and derives a key with HKDF-SHA256.
 * A SecretStore holding that key writes a credential's fields as a JSON object and seals it with
 * XChaCha20-Poly1305, using the credential ref as associated data. It stores a version byte, the
 * nonce, and the ciphertext with its tag. get reverses these steps, merge combines get, extend and
 * put, and remove deletes the row, while plaintext and key bytes are zeroed once they are no
 * longer needed.
 */
#include "secrets/secrets.hpp"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cache/sql.hpp"
#include "log/log.hpp"
#include "models/json_depth.hpp"

namespace glimmerdash::secrets {
namespace {

// The log target for every message written by this file.
constexpr std::string_view kTarget = "glimmerdash_lib::secrets";

// If the envelope layout constants ever disagree with libsodium's sizes, the build fails instead
// of envelopes being read at the wrong offsets.
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == kNonceBytes);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == kTagBytes);
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == std::tuple_size_v<Key>);

// The function-local static runs sodium_init once, and later calls reuse the cached result. A
// negative return from sodium_init counts as failure.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// A byte buffer that is overwritten with zeros before its memory is released.
// Its capacity is fixed up front so it never reallocates (which would leave
// an unwiped copy behind).
class WipedBuffer {
 public:
  // The vector is zero-filled to its full capacity up front. size_ tracks how much of it is in
  // use.
  explicit WipedBuffer(std::size_t capacity) : data_(capacity) {}
  ~WipedBuffer() { wipe(); }
  WipedBuffer(const WipedBuffer&) = delete;
  WipedBuffer& operator=(const WipedBuffer&) = delete;
  // Zeros the whole capacity, not just the used part. size_ is left as it is, and the destructor
  // wipes again.
  void wipe() {
    if (!data_.empty()) sodium_memzero(data_.data(), data_.size());
  }
  // Refuses any byte past the capacity and reports false instead of growing. Callers must
  // therefore size the buffer ahead.
  bool push(char c) {
    if (size_ >= data_.size()) return false;
    data_[size_++] = static_cast<std::uint8_t>(c);
    return true;
  }
  std::uint8_t* data() { return data_.data(); }
  const std::uint8_t* data() const { return data_.data(); }
  std::size_t size() const { return size_; }
  // Clamped to the capacity. get uses it to set the real plaintext length after decryption.
  void resize(std::size_t n) { size_ = n <= data_.size() ? n : data_.size(); }

 private:
  std::vector<std::uint8_t> data_;
  std::size_t size_ = 0;
};

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid
// (overlong forms, surrogates and code points above U+10FFFF are invalid).
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  // lo and hi bound the second byte. They are narrowed for E0 and F0 to reject overlong forms, for
  // ED to reject surrogates, and for F4 to reject code points above U+10FFFF. For example, ED A0
  // 80 fails because A0 is above 9F. C0, C1, F5 to FF and stray continuation bytes fall to the
  // final return 0.
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c == 0xE0) { n = 3; lo = 0xA0; }
  else if (c >= 0xE1 && c <= 0xEC) n = 3;
  else if (c == 0xED) { n = 3; hi = 0x9F; }
  else if (c >= 0xEE && c <= 0xEF) n = 3;
  else if (c == 0xF0) { n = 4; lo = 0x90; }
  else if (c >= 0xF1 && c <= 0xF3) n = 4;
  else if (c == 0xF4) { n = 4; hi = 0x8F; }
  else return 0;
  // A sequence cut off by the end of the text is invalid.
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  // The third and fourth bytes may be any continuation byte, 80 to BF.
  for (std::size_t k = 2; k < n; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return n;
}

// Writes `text` as a JSON string into the buffer; error text on invalid UTF-8.
std::expected<void, std::string> write_json_string(WipedBuffer& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push('"');
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t n = utf8_sequence(text, i);
      if (n == 0) return std::unexpected("invalid UTF-8 byte at index " + std::to_string(i));
      for (std::size_t k = 0; k < n; ++k) out.push(text[i + k]);
      i += n;
      continue;
    }
    switch (c) {
      case '"': out.push('\\'); out.push('"'); break;
      case '\\': out.push('\\'); out.push('\\'); break;
      case '\b': out.push('\\'); out.push('b'); break;
      case '\f': out.push('\\'); out.push('f'); break;
      case '\n': out.push('\\'); out.push('n'); break;
      case '\r': out.push('\\'); out.push('r'); break;
      case '\t': out.push('\\'); out.push('t'); break;
      default:
        if (c < 0x20) {
          for (char e : {'\\', 'u', '0', '0'}) out.push(e);
          out.push(kHex[c >> 4]);
          out.push(kHex[c & 0x0f]);
        } else {
          out.push(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push('"');
  return {};
}

// The fields as one compact JSON object of strings.
std::expected<void, std::string> write_fields(WipedBuffer& out, const models::ProviderCredentials& creds) {
  out.push('{');
  bool first = true;
  // Keys are escaped exactly like values, in the order fields() yields them. The first invalid
  // string stops the write.
  for (const auto& [k, v] : creds.fields()) {
    if (!first) out.push(',');
    first = false;
    if (auto r = write_json_string(out, k); !r) return r;
    out.push(':');
    if (auto r = write_json_string(out, v); !r) return r;
  }
  out.push('}');
  return {};
}

// Upper bound of the written size: every byte escaped as \u00XX at worst.
std::size_t written_bound(const models::ProviderCredentials& creds) {
  // Two bytes cover the braces. Each field adds six per byte plus six for its four quotes, colon
  // and comma. For example, "user" and "bob" give 2 + 6 * 7 + 6 = 50. Multi-byte characters are
  // copied one byte per byte, so six per byte still covers them.
  std::size_t n = 2;
  for (const auto& [k, v] : creds.fields()) n += 6 * (k.size() + v.size()) + 6;
  return n;
}

struct ReadResult {
  std::string text;
  int error = 0;
};

// Reads the whole file in 4096-byte chunks and retries reads interrupted by a signal. On a read
// error, the text read so far stays in the result with error set. O_CLOEXEC keeps the descriptor
// from passing to child processes.
ReadResult read_file(const std::string& path) {
  ReadResult r;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    r.error = errno;
    return r;
  }
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      r.error = errno;
      break;
    }
    if (n == 0) break;
    r.text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return r;
}

SecretsError make(SecretsError::Kind kind, std::string detail = {}) { return SecretsError{kind, std::move(detail)}; }

// The database error's text becomes the detail of a Database error.
SecretsError database(const AppError& e) { return make(SecretsError::Kind::Database, e.text); }

// Takes the earliest queued OpenSSL error and clears the rest of the queue, so a later call does
// not report stale codes. The fallback text is used when the queue is empty. ERR_error_string_n
// truncates the text to fit the buffer.
std::string openssl_error(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// A view of the same bytes without copying, so the string must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> hkdf_sha256(std::span<const std::uint8_t> ikm,
                                                                  std::span<const std::uint8_t> salt,
                                                                  std::span<const std::uint8_t> info,
                                                                  std::size_t length) {
  // HKDF can produce at most 255 blocks of the 32-byte SHA-256 output, which is 8160 bytes. A
  // length of zero is refused as well.
  if (length == 0 || length > 255 * 32) {
    return std::unexpected("invalid number of blocks, too large output (" + std::to_string(length) + " bytes)");
  }
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (!kdf) return std::unexpected(openssl_error("HKDF is not available"));
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The context keeps its own reference to the algorithm, so the fetched handle can be freed right
  // away.
  EVP_KDF_free(kdf);
  if (!ctx) return std::unexpected(openssl_error("cannot create the HKDF context"));

  // The digest name sits in a writable array because the parameter constructor takes a non-const
  // pointer. A size of 0 lets it use the string's length.
  char digest[] = "SHA256";
  // A non-null pointer for empty spans, whose data() may be null.
  static const std::uint8_t kNoBytes = 0;
  auto octets = [](const char* name, std::span<const std::uint8_t> s) {
    return OSSL_PARAM_construct_octet_string(name, const_cast<std::uint8_t*>(s.empty() ? &kNoBytes : s.data()),
                                             s.size());
  };
  // Five slots: digest, key, optional salt, optional info, and the end marker.
  OSSL_PARAM params[5];
  OSSL_PARAM* p = params;
  *p++ = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  *p++ = octets(OSSL_KDF_PARAM_KEY, ikm);
  // An empty salt or info is left out of the parameters rather than passed with zero length.
  if (!salt.empty()) *p++ = octets(OSSL_KDF_PARAM_SALT, salt);
  if (!info.empty()) *p++ = octets(OSSL_KDF_PARAM_INFO, info);
  *p = OSSL_PARAM_construct_end();

  std::vector<std::uint8_t> out(length);
  const int ok = EVP_KDF_derive(ctx, out.data(), out.size(), params);
  EVP_KDF_CTX_free(ctx);  // clears its copies of the key material
  if (ok != 1) {
    // The partial output is zeroed before the error is returned.
    sodium_memzero(out.data(), out.size());
    return std::unexpected(openssl_error("HKDF derivation failed"));
  }
  return out;
}

std::expected<Key, SecretsError> derive_key(const MachineIdSources& sources) {
  std::optional<std::string> machine_id;
  std::string last_error = "no machine id source";
  // The first path that opens and reads wins, and later paths are tried only after failures.
  // last_error keeps the most recent failure. An empty list keeps the initial text.
  for (const auto& path : sources.paths) {
    ReadResult r = read_file(path);
    if (r.error != 0) {
      last_error = "cannot read " + path + ": " + std::strerror(r.error);
      continue;
    }
    machine_id = std::move(r.text);
    break;
  }
  if (!machine_id) return std::unexpected(make(SecretsError::Kind::MachineId, last_error));

  const std::string_view id = models::trim_unicode(*machine_id);
  // The raw file text is zeroed before returning, just as on the success path below.
  if (id.empty()) {
    sodium_memzero(machine_id->data(), machine_id->size());
    return std::unexpected(make(SecretsError::Kind::MachineId, "the platform returned an empty machine id"));
  }

  // The capacity is exactly the application id, one separator byte, and the trimmed id.
  WipedBuffer ikm(kApplicationId.size() + 1 + id.size());
  for (char c : kApplicationId) ikm.push(c);
  ikm.push('\x1f');
  for (char c : id) ikm.push(c);
  // The raw machine id text is zeroed as soon as its trimmed view has been copied.
  sodium_memzero(machine_id->data(), machine_id->size());

  // The output length equals the key size, which the static_assert ties to libsodium's key size.
  auto okm = hkdf_sha256({ikm.data(), ikm.size()}, bytes_of(kKeySalt), bytes_of(kKeyInfo), Key{}.size());
  ikm.wipe();
  if (!okm) return std::unexpected(make(SecretsError::Kind::MachineId, "key derivation failed: " + okm.error()));
  Key key{};
  std::memcpy(key.data(), okm->data(), key.size());
  // The derived bytes live on only in the returned key.
  sodium_memzero(okm->data(), okm->size());
  return key;
}

// Initialises libsodium early. The result is checked again before each encryption or decryption.
SecretStore::SecretStore(const Key& key) : key_(key) { sodium_ready(); }

SecretStore::SecretStore(SecretStore&& other) noexcept : key_(other.key_) {
  // The moved-from store's key bytes are zeroed, so only one copy of the key remains.
  sodium_memzero(other.key_.data(), other.key_.size());
}

SecretStore& SecretStore::operator=(SecretStore&& other) noexcept {
  if (this != &other) {
    key_ = other.key_;
    sodium_memzero(other.key_.data(), other.key_.size());
  }
  return *this;
}

// The key is zeroed when the store goes away.
SecretStore::~SecretStore() { sodium_memzero(key_.data(), key_.size()); }

std::expected<models::ProviderCredentials, SecretsError> SecretStore::get(sqlite3* db,
                                                                          const models::CredentialRef& ref) const {
  std::vector<std::uint8_t> envelope;
  {
    auto st = cache::Statement::prepare(db, "SELECT envelope FROM credential_secrets WHERE credential_ref = ?1");
    if (!st) return std::unexpected(database(st.error()));
    if (auto r = st->bind(1, ref); !r) return std::unexpected(database(r.error()));
    auto row = st->step();
    if (!row) return std::unexpected(database(row.error()));
    // No row for the ref is NotFound, with the ref as detail.
    if (!*row) return std::unexpected(make(SecretsError::Kind::NotFound, ref));
    auto blob = st->blob(0);
    if (!blob) return std::unexpected(database(blob.error()));
    envelope = std::move(*blob);
  }

  // Needs at least the version byte, the 24-byte nonce and one more byte. The tag test below
  // rejects the rest. For example, a 30-byte envelope passes here but leaves 5 cipher bytes, fewer
  // than the 16-byte tag, and is Undecryptable.
  if (envelope.size() < 1 + kNonceBytes + 1) {
    return std::unexpected(make(SecretsError::Kind::Corrupt, "the stored credential is truncated"));
  }
  // The first byte names the envelope format. Any other value is reported as Corrupt with that
  // number.
  if (envelope[0] != kEnvelopeVersion) {
    return std::unexpected(
        make(SecretsError::Kind::Corrupt, "unsupported credential format version " + std::to_string(envelope[0])));
  }
  const std::uint8_t* nonce = envelope.data() + 1;
  const std::uint8_t* cipher = nonce + kNonceBytes;
  const std::size_t cipher_len = envelope.size() - 1 - kNonceBytes;
  if (cipher_len < kTagBytes || !sodium_ready()) {
    return std::unexpected(make(SecretsError::Kind::Undecryptable));
  }

  // The plaintext is the cipher length minus the tag. For example, 66 cipher bytes leave 50.
  WipedBuffer plain(cipher_len - kTagBytes);
  unsigned long long plain_len = 0;
  // The ref is the associated data. A wrong key, altered bytes, or an envelope stored under
  // another ref all fail authentication in the same way.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plain_len, nullptr, cipher, cipher_len,
                                                 reinterpret_cast<const unsigned char*>(ref.data()), ref.size(),
                                                 nonce, key_.data()) != 0) {
    return std::unexpected(make(SecretsError::Kind::Undecryptable));
  }
  // Trims the buffer to the length libsodium reports.
  plain.resize(static_cast<std::size_t>(plain_len));

  models::Json doc;
  try {
    const char* begin = reinterpret_cast<const char*>(plain.data());
    doc = models::parse_json_bounded(std::string_view(begin, plain.size()));
  } catch (const nlohmann::json::parse_error& e) {
    // The library's own text quotes the bytes it read last, which here are
    // login fields; the error's detail reaches the log, so only the position.
    return std::unexpected(make(SecretsError::Kind::Corrupt, "the stored fields are not valid JSON (syntax error at byte " +
                                                                 std::to_string(e.byte) + ")"));
  } catch (const std::exception&) {
    return std::unexpected(make(SecretsError::Kind::Corrupt, "the stored fields are not valid JSON"));
  }
  // Zeroed as soon as parsing ends, before the fields are converted.
  plain.wipe();
  auto creds = models::credentials_from_json(doc);
  // A well-formed JSON document with the wrong shape is also Corrupt.
  if (!creds) return std::unexpected(make(SecretsError::Kind::Corrupt, creds.error()));
  return std::move(*creds);
}

std::expected<void, SecretsError> SecretStore::put(sqlite3* db, const models::CredentialRef& ref,
                                                   const models::ProviderCredentials& creds) const {
  // Sized from the worst-case bound plus 128 bytes of slack, so push never needs to grow the
  // buffer.
  WipedBuffer plain(128 + written_bound(creds));
  // Invalid UTF-8 in a key or value is reported as Corrupt with only the byte index.
  if (auto r = write_fields(plain, creds); !r) return std::unexpected(make(SecretsError::Kind::Corrupt, r.error()));

  if (!sodium_ready()) return std::unexpected(make(SecretsError::Kind::Corrupt, "could not encrypt credential"));
  // Sized for the version byte, nonce, plaintext and tag. It is trimmed to the reported cipher
  // length after encryption.
  std::vector<std::uint8_t> envelope(1 + kNonceBytes + plain.size() + kTagBytes);
  envelope[0] = kEnvelopeVersion;
  std::uint8_t* nonce = envelope.data() + 1;
  // A fresh random nonce is used for every write, so storing the same fields twice gives different
  // envelopes.
  randombytes_buf(nonce, kNonceBytes);
  unsigned long long cipher_len = 0;
  // The ciphertext is written right after the nonce. Binding the ref as associated data here is
  // what lets get detect an envelope moved to another ref.
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + kNonceBytes, &cipher_len, plain.data(), plain.size(),
                                                 reinterpret_cast<const unsigned char*>(ref.data()), ref.size(),
                                                 nullptr, nonce, key_.data()) != 0) {
    return std::unexpected(make(SecretsError::Kind::Corrupt, "could not encrypt credential"));
  }
  plain.wipe();
  envelope.resize(1 + kNonceBytes + static_cast<std::size_t>(cipher_len));

  // An upsert: a second put for the same ref replaces its envelope.
  auto st = cache::Statement::prepare(db,
                                      "INSERT INTO credential_secrets (credential_ref, envelope) VALUES (?1, ?2) "
                                      "ON CONFLICT(credential_ref) DO UPDATE SET envelope = excluded.envelope");
  if (!st) return std::unexpected(database(st.error()));
  if (auto r = st->bind(1, ref); !r) return std::unexpected(database(r.error()));
  if (auto r = st->bind_blob(2, envelope); !r) return std::unexpected(database(r.error()));
  if (auto r = st->run(); !r) return std::unexpected(database(r.error()));
  // Only the ref is logged, never field values.
  log::info(kTarget, "stored credential " + ref);
  return {};
}

std::expected<void, SecretsError> SecretStore::merge(sqlite3* db, const models::CredentialRef& ref,
                                                     const models::ProviderCredentials& update) const {
  // An empty update returns success without reading the stored credential, so even a missing ref
  // does not fail here.
  if (update.fields().empty()) return {};
  auto stored = get(db, ref);
  if (!stored) return std::unexpected(stored.error());
  // The stored fields are combined with the update through extend, then written back with a new
  // nonce.
  stored->extend(update.fields());
  if (auto r = put(db, ref, *stored); !r) return r;
  log::info(kTarget, "merged " + std::to_string(update.fields().size()) + " field(s) into credential " + ref);
  return {};
}

std::expected<void, SecretsError> SecretStore::remove(sqlite3* db, const models::CredentialRef& ref) const {
  auto st = cache::Statement::prepare(db, "DELETE FROM credential_secrets WHERE credential_ref = ?1");
  if (!st) return std::unexpected(database(st.error()));
  if (auto r = st->bind(1, ref); !r) return std::unexpected(database(r.error()));
  if (auto r = st->run(); !r) return std::unexpected(database(r.error()));
  // Deleting a ref that has no row is not an error. sqlite3_changes counts the rows the last
  // statement on this connection changed, so the log line appears only when a row was removed.
  if (sqlite3_changes(db) > 0) log::info(kTarget, "deleted credential " + ref);
  return {};
}

}  // namespace glimmerdash::secrets
