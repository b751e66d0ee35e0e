// The credential vault on a real store file: key derivation from the machine
// identifier, envelopes, and every way an envelope can fail to open.
#include <sodium.h>

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "cache/cache.hpp"
#include "cache/store_fixtures.hpp"
#include "secrets/secrets.hpp"
#include "support/deep_json.hpp"
#include "support/temp_dir.hpp"

namespace glimmerdash::testing {
namespace {

namespace fs = std::filesystem;
using secrets::Key;
using secrets::SecretStore;
using Kind = SecretsError::Kind;

// Reads the text two characters at a time as one hex byte, so "0b0c" gives {11, 12}. A trailing
// odd character is ignored, and std::stoi throws on a pair that is not hex.
std::vector<std::uint8_t> unhex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Writes each byte as two lowercase digits, high nibble first, so 0xAB becomes "ab". Paired with
// unhex, it lets byte results be compared as plain strings.
std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// ---- HKDF ----------------------------------------------------------------------

TEST(Hkdf, Rfc5869Sha256Vectors) {
  struct Case {
    const char* ikm;
    const char* salt;
    const char* info;
    std::size_t length;
    const char* okm;
  } cases[] = {
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9", 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f"
       "303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f",
       "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f"
       "909192939495969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
       "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf"
       "e0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
       82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09"
       "da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "", 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  // Each case runs through the library's HKDF and must reproduce the expected output exactly, both
  // at a length under one hash block (42) and across several blocks (82).
  for (const auto& c : cases) {
    auto okm = secrets::hkdf_sha256(unhex(c.ikm), unhex(c.salt), unhex(c.info), c.length);
    ASSERT_TRUE(okm) << okm.error();
    EXPECT_EQ(hex(*okm), c.okm);
  }
  // HKDF-SHA256 can produce at most 255 blocks of 32 bytes, which is 8160 bytes, so asking for one
  // byte more must fail rather than return a short or wrapped key.
  EXPECT_FALSE(secrets::hkdf_sha256(unhex("0b0b"), {}, {}, 255 * 32 + 1));
}

// ---- Key derivation ------------------------------------------------------------

class MachineId : public ::testing::Test {
 protected:
  // Writes the text byte for byte into the fixture's temporary folder and returns the path, so the
  // key derivation reads real files.
  std::string write(const std::string& name, const std::string& text) {
    fs::path p = tmp_.path() / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  // Returns a path inside the temporary folder that is never created, so a source that does not
  // exist can be tested.
  std::string missing(const std::string& name) { return (tmp_.path() / name).string(); }
  static secrets::MachineIdSources from(std::vector<std::string> paths) { return {std::move(paths)}; }
  TempDir tmp_;
};

// HKDF-SHA256(ikm = "com.glimmerdash.app" 0x1F id, salt, info) for this id,
// computed independently.
constexpr const char* kMachine = "0123456789abcdef0123456789abcdef";
constexpr const char* kMachineKey = "35a89c2ae88df063e41f01728690148217b3796bc0781404a08f1e1020d38a1e";

// Each case leaves the same identifier as the first source that can be read, so every case must
// derive the same key. Leading and trailing blanks are trimmed, including a tab, CRLF and an
// ideographic space. Later files are ignored, and a missing file or a folder is skipped in favour
// of the next path.
TEST_F(MachineId, KeyFromTheFirstReadableFileTrimmed) {
  struct Case {
    const char* name;
    std::vector<std::string> paths;
  } cases[] = {
      {"first file", {write("a", std::string(kMachine) + "\n"), write("b", "other")}},
      {"blanks around", {write("c", std::string("  \t") + kMachine + "\r\n\u3000")}},
      {"first missing", {missing("none"), write("d", kMachine)}},
      {"first a folder", {tmp_.path().string(), write("e", kMachine)}},
  };
  for (const auto& c : cases) {
    auto key = secrets::derive_key(from(c.paths));
    ASSERT_TRUE(key) << c.name << ": " << key.error().debug();
    EXPECT_EQ(hex(*key), kMachineKey) << c.name;
  }
  // A different identifier must give a different key, so the match above comes from the file's
  // content and not from a constant.
  auto other = secrets::derive_key(from({write("f", "fedcba9876543210fedcba9876543210")}));
  ASSERT_TRUE(other);
  EXPECT_NE(hex(*other), kMachineKey);
}

// Unlike a missing file, a readable file that is empty or holds only blanks stops the search. The
// valid second file is never tried, and the result is a MachineId error.
TEST_F(MachineId, EmptyReadableFileIsAnErrorWithoutFallback) {
  for (const char* text : {"", "  \n\t"}) {
    auto key = secrets::derive_key(from({write("empty", text), write("good", kMachine)}));
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().kind, Kind::MachineId);
    EXPECT_EQ(key.error().detail, "the platform returned an empty machine id");
  }
}

// When every source fails, the detail names the last path tried, while the user-facing message
// carries the support address.
TEST_F(MachineId, NeitherFileReadableIsAMachineIdError) {
  auto key = secrets::derive_key(from({missing("x"), missing("y")}));
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().kind, Kind::MachineId);
  EXPECT_NE(key.error().detail.find(missing("y")), std::string::npos) << key.error().detail;
  EXPECT_EQ(key.error().message(),
            "Glimmerdash could not identify this computer, so stored logins cannot be unlocked. Restart the app, "
            "and write to " + support_email() + " if it keeps happening.");
}

// With no paths given, the D-Bus file is tried first and /etc/machine-id is the fallback.
TEST(MachineIdDefaults, ReadTheDbusFileThenEtc) {
  EXPECT_EQ(secrets::MachineIdSources{}.paths,
            (std::vector<std::string>{"/var/lib/dbus/machine-id", "/etc/machine-id"}));
}

// ---- The vault -------------------------------------------------------------------

Key key_of(std::uint8_t fill) {
  // Sets every byte of the key to the same value, so key_of(7) and key_of(8) give two distinct
  // keys.
  Key k{};
  k.fill(fill);
  return k;
}

class Vault : public OpenedStore {
 protected:
  // Each envelope needs a login row to belong to. Both refs get one here, and the early return
  // skips the inserts when opening the store has already failed fatally.
  void SetUp() override {
    OpenedStore::SetUp();
    if (HasFatalFailure()) return;
    for (const char* ref : {"ref-1", "ref-2"}) {
      ASSERT_TRUE(cache::insert_credential(db, ref, Provider::Clicky, "L"));
    }
  }

  // Reads the stored envelope straight from the database file, bypassing the vault, so the tests
  // can inspect its layout.
  std::vector<std::uint8_t> envelope(const std::string& ref) {
    RawDb raw(tmp_.path() / "glimmerdash.db");
    return unhex(raw.scalar("SELECT hex(envelope) FROM credential_secrets WHERE credential_ref = '" + ref + "'"));
  }
  // Upserts raw bytes as ref's envelope. It works whether or not a row exists, so the tests can
  // plant envelopes that are truncated, altered or copied.
  void set_envelope(const std::string& ref, std::span<const std::uint8_t> bytes) {
    RawDb raw(tmp_.path() / "glimmerdash.db");
    raw.exec("INSERT INTO credential_secrets VALUES ('" + ref + "', x'" + hex(bytes) +
             "') ON CONFLICT(credential_ref) DO UPDATE SET envelope = excluded.envelope");
  }
  // An envelope of any plaintext under the vault's key, as a writer would make it.
  std::vector<std::uint8_t> seal(const std::string& ref, std::string_view plaintext, const Key& key) {
    // Follows the layout the vault is expected to write: 1 version byte, a 24-byte nonce, then the
    // ciphertext followed by its 16-byte tag. That is 41 bytes of overhead.
    std::vector<std::uint8_t> env(1 + 24 + plaintext.size() + 16);
    env[0] = 1;
    randombytes_buf(env.data() + 1, 24);
    unsigned long long n = 0;
    // The ref is the associated data, so the envelope only opens under the same ref. Sealing
    // arbitrary text lets the tests store plaintext that put would never produce.
    crypto_aead_xchacha20poly1305_ietf_encrypt(env.data() + 25, &n,
                                               reinterpret_cast<const unsigned char*>(plaintext.data()),
                                               plaintext.size(), reinterpret_cast<const unsigned char*>(ref.data()),
                                               ref.size(), nullptr, env.data() + 1, key.data());
    return env;
  }

  static ProviderCredentials creds(std::map<std::string, std::string> m) { return ProviderCredentials(std::move(m)); }

  // The key is declared before vault, so it is already initialised when vault{key} is built.
  // Swapping the two members would construct the vault from an uninitialised key.
  Key key = key_of(7);
  SecretStore vault{key};
};

// Values hold a quote, a backslash, a newline, a tab, a control byte, non-ASCII text and an empty
// string. All of them must survive JSON encoding and decrypting unchanged.
TEST_F(Vault, RoundTripWithAwkwardValues) {
  auto fields = creds({{"site_id", "123"},
                       {"sitekey", "k\"ey\\with\nnew\tline\x01"},
                       {"label", "Grüße 日本 🙂"},
                       {"empty", ""}});
  LogRecorder logs;
  ASSERT_TRUE(vault.put(db, "ref-1", fields));
  EXPECT_EQ(logs.messages(log::Level::Info), (std::vector<std::string>{"stored credential ref-1"}));
  // Every line logged during the put must carry the secrets target, and the one Info line names
  // only the ref.
  for (const auto& l : logs.lines()) EXPECT_EQ(l.target, "glimmerdash_lib::secrets");
  auto back = vault.get(db, "ref-1");
  ASSERT_TRUE(back) << back.error().debug();
  EXPECT_EQ(*back, fields);
}

TEST_F(Vault, EnvelopeLayoutAndFreshNonces) {
  auto fields = creds({{"api_key", "secret-value"}});
  ASSERT_TRUE(vault.put(db, "ref-1", fields));
  auto first = envelope("ref-1");
  ASSERT_TRUE(vault.put(db, "ref-1", fields));
  auto second = envelope("ref-1");

  const std::string plaintext = R"({"api_key":"secret-value"})";
  // The plaintext has 26 bytes, so the envelope must be 41 + 26 = 67 bytes.
  EXPECT_EQ(first.size(), 41 + plaintext.size());
  EXPECT_EQ(first[0], 1);
  // Storing the same fields twice must draw a new random nonce in bytes 1 to 24, so the two
  // envelopes differ.
  EXPECT_NE(first, second);
  EXPECT_NE(std::vector<std::uint8_t>(first.begin() + 1, first.begin() + 25),
            std::vector<std::uint8_t>(second.begin() + 1, second.begin() + 25));
  // The secret never appears in the stored bytes.
  std::string stored(first.begin(), first.end());
  EXPECT_EQ(stored.find("secret-value"), std::string::npos);

  // It opens with the ref as associated data and the plaintext is the JSON object.
  std::vector<unsigned char> plain(second.size() - 41);
  // Decrypting independently with libsodium shows the exact format. The ciphertext length, size
  // minus 25, includes the tag, and the plaintext has size minus 41 bytes.
  unsigned long long n = 0;
  const std::string ref = "ref-1";
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &n, nullptr, second.data() + 25,
                                                       second.size() - 25,
                                                       reinterpret_cast<const unsigned char*>(ref.data()),
                                                       ref.size(), second.data() + 1, key.data()),
            0);
  EXPECT_EQ(std::string(plain.begin(), plain.end()), plaintext);
  // The vault still reads back the second, overwriting envelope.
  EXPECT_EQ(vault.get(db, "ref-1").value_or(ProviderCredentials{}), fields);
}

TEST_F(Vault, EnvelopesThatDoNotOpen) {
  ASSERT_TRUE(vault.put(db, "ref-1", creds({{"k", "v"}})));
  // Byte 30 falls past the 25-byte header, so it is inside the ciphertext. Byte 5 falls inside the
  // nonce.
  const auto good = envelope("ref-1");
  auto flipped = good;
  flipped[30] ^= 0x01;  // inside the ciphertext
  auto bad_nonce = good;
  bad_nonce[5] ^= 0x80;

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    Kind kind;
    std::string detail;
  } cases[] = {
      {"25 bytes", std::vector<std::uint8_t>(good.begin(), good.begin() + 25), Kind::Corrupt,
       "the stored credential is truncated"},
      {"empty", {}, Kind::Corrupt, "the stored credential is truncated"},
      {"26 bytes", std::vector<std::uint8_t>(good.begin(), good.begin() + 26), Kind::Undecryptable, ""},
      {"40 bytes", std::vector<std::uint8_t>(good.begin(), good.begin() + 40), Kind::Undecryptable, ""},
      {"version 2", [&] { auto v = good; v[0] = 2; return v; }(), Kind::Corrupt,
       "unsupported credential format version 2"},
      {"version 0", [&] { auto v = good; v[0] = 0; return v; }(), Kind::Corrupt,
       "unsupported credential format version 0"},
      {"altered ciphertext", flipped, Kind::Undecryptable, ""},
      {"altered nonce", bad_nonce, Kind::Undecryptable, ""},
  };
  // An envelope of 25 bytes or fewer holds no ciphertext and counts as truncated. From 26 bytes on
  // it is passed to decryption, and a short or tampered one fails as Undecryptable with empty
  // detail. An unknown version byte is Corrupt and names the version.
  for (const auto& c : cases) {
    set_envelope("ref-2", c.bytes);
    auto r = vault.get(db, "ref-2");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name;
    EXPECT_EQ(r.error().detail, c.detail) << c.name;
  }
}

// Copying ref-1's envelope under ref-2 breaks the associated data, and a store with another key
// fails on the same envelope. Both failures report Undecryptable, whose message points the user to
// reconnecting the account.
TEST_F(Vault, EnvelopeOnlyOpensUnderItsOwnRefAndKey) {
  ASSERT_TRUE(vault.put(db, "ref-1", creds({{"k", "v"}})));
  set_envelope("ref-2", envelope("ref-1"));
  auto moved = vault.get(db, "ref-2");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().kind, Kind::Undecryptable);

  SecretStore elsewhere(key_of(8));
  auto other = elsewhere.get(db, "ref-1");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind, Kind::Undecryptable);
  EXPECT_EQ(other.error().message(),
            "Stored logins could not be unlocked on this computer. This happens after a system reinstall, or "
            "when the database is copied between machines. Remove the account in Settings → Accounts and "
            "connect it again.");
}

// Each sample decrypts correctly, but its content is not a JSON object whose values are all
// strings. The final valid object shows that these failures come from the contents and not from
// sealing.
TEST_F(Vault, PlaintextThatIsNotAnObjectOfStrings) {
  for (const char* plaintext : {R"({"k":1})", R"(["a"])", "not json", R"({"k":null})"}) {
    set_envelope("ref-1", seal("ref-1", plaintext, key));
    auto r = vault.get(db, "ref-1");
    ASSERT_FALSE(r) << plaintext;
    EXPECT_EQ(r.error().kind, Kind::Corrupt) << plaintext;
    EXPECT_FALSE(r.error().detail.empty()) << plaintext;
  }
  set_envelope("ref-1", seal("ref-1", R"({"k":"v"})", key));
  EXPECT_EQ(vault.get(db, "ref-1").value_or(ProviderCredentials{}), creds({{"k", "v"}}));
}

// However deep the decrypted fields nest, reading them is an error, never a
// crash: a value nested past the shared limit is not read at all.
TEST_F(Vault, NestingDepthTable) {
  // Every depth must fail as Corrupt. Only for depths outside within_limit is the detail pinned to
  // the generic JSON message; other depths' detail is not checked.
  for (std::size_t depth : glimmerdash::testing::kDepthCases) {
    set_envelope("ref-1", seal("ref-1", glimmerdash::testing::nested_in(R"({"k":)", 1, "}", depth), key));
    auto r = vault.get(db, "ref-1");
    ASSERT_FALSE(r) << depth;
    EXPECT_EQ(r.error().kind, Kind::Corrupt) << depth;
    if (!glimmerdash::testing::within_limit(depth)) {
      EXPECT_EQ(r.error().detail, "the stored fields are not valid JSON");
    }
  }
}

// The error's detail is logged by callers: it must not quote the decrypted fields.
TEST_F(Vault, UnreadablePlaintextKeepsItsFieldsOutOfTheError) {
  // Each sample puts the secret next to a syntax error. Neither the detail nor any other part of
  // debug() may repeat it.
  for (const char* plaintext : {R"({"password":"hunter2" x})", R"({"password":hunter2})", R"({"password":"hunter2")",
                                R"({"password":"hunter2"} hunter2)"}) {
    set_envelope("ref-1", seal("ref-1", plaintext, key));
    auto r = vault.get(db, "ref-1");
    ASSERT_FALSE(r) << plaintext;
    EXPECT_EQ(r.error().kind, Kind::Corrupt) << plaintext;
    EXPECT_EQ(r.error().debug().find("hunter2"), std::string::npos) << r.error().debug();
  }
}

// The fields are read as the JSON library itself reads them (a repeated key
// keeps its last value; a syntax error names the byte where the library's
// reader stopped), whatever reader the vault uses underneath.
TEST_F(Vault, FieldsAreReadAsTheJsonLibraryReadsThem) {
  // Builds the expected outcome with the JSON library directly. A parse error gives the byte
  // offset where its reader stopped. Any other exception, from parsing or from
  // credentials_from_json, gives the generic text.
  auto library_reading = [](const std::string& text) -> std::expected<ProviderCredentials, std::string> {
    try {
      return models::credentials_from_json(models::Json::parse(text));
    } catch (const nlohmann::json::parse_error& e) {
      return std::unexpected("the stored fields are not valid JSON (syntax error at byte " + std::to_string(e.byte) +
                             ")");
    } catch (const std::exception&) {
      return std::unexpected(std::string("the stored fields are not valid JSON"));
    }
  };
  const std::string cases[] = {
      R"({"k":"v","k":"w"})",           R"({"k":1,"k":"w"})",     R"({"a":"1","k":2,"k":"x","b":3})",
      R"({"k":"v","n":{"x":"y"}})",    R"({"k":"v")",            R"({"k" "v"})",
      R"({"k":"v"} x)",                "",                       R"({"k":"\u12"})",
      "{\"k\":\"\xff\"}",              R"({"k":"v",})",          R"({"k":1e999})",
      R"(  {"k":"v"}  )",              R"({"k":"a\"b\\c\u00e9"})", "[\"k\"]",
      R"({"k":-0.5})",
  };
  // For each input the vault must agree with the library: the same fields when the library accepts
  // the text, or a Corrupt error with identical detail when it does not.
  for (const auto& plaintext : cases) {
    set_envelope("ref-1", seal("ref-1", plaintext, key));
    auto got = vault.get(db, "ref-1");
    auto want = library_reading(plaintext);
    if (want) {
      ASSERT_TRUE(got) << plaintext << ": " << got.error().debug();
      EXPECT_EQ(*got, *want) << plaintext;
    } else {
      ASSERT_FALSE(got) << plaintext;
      EXPECT_EQ(got.error().kind, Kind::Corrupt) << plaintext;
      EXPECT_EQ(got.error().detail, want.error()) << plaintext;
    }
  }
}

// An account login holds one field per site.
TEST_F(Vault, ALoginWithTwentyThousandFieldsRoundTrips) {
  std::map<std::string, std::string> fields{{"username", "ann"}, {"password", "pw"}};
  // Makes 20002 fields in total. For example, i = 3 stores "sitekey:3" with the value "key-21".
  for (int i = 0; i < 20000; ++i) fields["sitekey:" + std::to_string(i)] = "key-" + std::to_string(i * 7);
  ASSERT_TRUE(vault.put(db, "ref-1", ProviderCredentials(fields)));
  auto got = vault.get(db, "ref-1");
  ASSERT_TRUE(got) << got.error().debug();
  EXPECT_EQ(got->fields(), fields);
}

// With no envelope row, the result is NotFound and the detail is the ref alone.
TEST_F(Vault, MissingEnvelopeIsNotFoundWithItsRef) {
  auto r = vault.get(db, "ref-1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::NotFound);
  EXPECT_EQ(r.error().detail, "ref-1");
}

// There is no login row for this ref, so storing its envelope is refused by the database and
// reported as Database, not NotFound.
TEST_F(Vault, PutWithoutALoginRowIsADatabaseError) {
  auto r = vault.put(db, "no-such-login", creds({{"k", "v"}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Database);
}

// Put rejects the invalid byte as Corrupt. The later NotFound shows that no envelope was written.
TEST_F(Vault, InvalidUtf8IsRefusedBeforeAnythingIsStored) {
  auto r = vault.put(db, "ref-1", creds({{"k", "bad \xff byte"}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Corrupt);
  EXPECT_EQ(vault.get(db, "ref-1").error().kind, Kind::NotFound);
}

// Keys in the update replace or add values: a goes from 0 to 1, c is added and b is kept. The two
// log lines show that the merge writes through the same path as put, and it counts only the 2
// updated fields.
TEST_F(Vault, MergeOverlaysTheUpdate) {
  ASSERT_TRUE(vault.put(db, "ref-1", creds({{"a", "0"}, {"b", "2"}})));
  LogRecorder logs;
  ASSERT_TRUE(vault.merge(db, "ref-1", creds({{"a", "1"}, {"c", "3"}})));
  EXPECT_EQ(vault.get(db, "ref-1").value_or(ProviderCredentials{}), creds({{"a", "1"}, {"b", "2"}, {"c", "3"}}));
  EXPECT_EQ(logs.messages(log::Level::Info),
            (std::vector<std::string>{"stored credential ref-1", "merged 2 field(s) into credential ref-1"}));
}

// An empty update succeeds without touching the database or logging, even for a login that does
// not exist. A non-empty update into a login with no envelope is NotFound.
TEST_F(Vault, MergeOfNothingTouchesNothingAndMergeIntoNothingFails) {
  LogRecorder logs;
  EXPECT_TRUE(vault.merge(db, "ref-1", {}));
  EXPECT_TRUE(vault.merge(db, "no-such-login", {}));
  EXPECT_TRUE(logs.lines().empty());
  auto r = vault.merge(db, "ref-1", creds({{"a", "1"}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::NotFound);
}

// Removing twice succeeds both times, but only the first removal logs, so removing an absent
// envelope is a silent success.
TEST_F(Vault, RemoveAndCascade) {
  ASSERT_TRUE(vault.put(db, "ref-1", creds({{"k", "v"}})));
  ASSERT_TRUE(vault.put(db, "ref-2", creds({{"k", "w"}})));
  LogRecorder logs;
  ASSERT_TRUE(vault.remove(db, "ref-1"));
  ASSERT_TRUE(vault.remove(db, "ref-1"));
  EXPECT_EQ(logs.messages(log::Level::Info), (std::vector<std::string>{"deleted credential ref-1"}));
  EXPECT_EQ(vault.get(db, "ref-1").error().kind, Kind::NotFound);

  // Removing the login's plain row takes its envelope along.
  ASSERT_TRUE(cache::delete_credential(db, "ref-2"));
  EXPECT_EQ(vault.get(db, "ref-2").error().kind, Kind::NotFound);
}

// With the table gone, get, put and remove all report Database, and the detail carries the
// driver's "no such table" message.
TEST_F(Vault, BrokenTableIsADatabaseError) {
  ASSERT_TRUE(cache::exec(db, "DROP TABLE credential_secrets"));
  for (auto r : {vault.get(db, "ref-1").error(), vault.put(db, "ref-1", creds({{"k", "v"}})).error(),
                 vault.remove(db, "ref-1").error()}) {
    EXPECT_EQ(r.kind, Kind::Database);
    EXPECT_NE(r.detail.find("no such table"), std::string::npos) << r.detail;
  }
}

// Moving a store hands its working key to the new store. The moved-from store must still answer,
// with Undecryptable, rather than open the envelope.
TEST(SecretStoreKey, MovedFromStoreNoLongerOpensAnything) {
  TempDir tmp;
  auto conn = cache::open(tmp.path());
  ASSERT_TRUE(conn);
  ASSERT_TRUE(cache::insert_credential(conn->get(), "r", Provider::Clicky, "L"));
  SecretStore a(key_of(3));
  ASSERT_TRUE(a.put(conn->get(), "r", ProviderCredentials(std::map<std::string, std::string>{{"k", "v"}})));
  SecretStore b(std::move(a));
  EXPECT_TRUE(b.get(conn->get(), "r"));
  // The moved-from store's key was wiped (all zeros), so it no longer matches.
  EXPECT_EQ(a.get(conn->get(), "r").error().kind, SecretsError::Kind::Undecryptable);
}

}  // namespace
}  // namespace glimmerdash::testing
