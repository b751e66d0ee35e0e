/*
 * Renews Google access tokens, caches them, and turns Google's error answers into connector
 * errors. access_token hashes the login's refresh token into a cache key and serves an unexpired
 * cached token; otherwise it posts a refresh grant to the token endpoint, reads the whole body and
 * caches the new token for its lifetime less a 60-second margin. One mutex guards the process-wide
 * cache for lookups, stores and removals. Once any cache operation throws, the cache is marked
 * damaged: every lookup then misses and every store or removal is skipped until the test reset
 * clears the mark.
 */
#include "providers/ga4/token.hpp"

#include <sodium.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "log/log.hpp"
#include "models/strict_json.hpp"
#include "providers/ga4/marked.hpp"
#include "providers/ga4/settings.hpp"
#include "providers/ga4/text.hpp"
#include "providers/http/http.hpp"

namespace glimmerdash::providers::ga4 {

namespace {

using Json = models::Json;
namespace strict = models::strict;

constexpr const char* kNoClientText =
    "this build has no Google OAuth client compiled in, so Google Analytics sites cannot refresh.";
constexpr const char* kClientRejectedText =
    "Google rejected this app's OAuth client, so Google Analytics cannot refresh. Remove the account in "
    "Settings \u2192 Accounts and sign in with Google again.";
constexpr const char* kGrantExpiredText =
    "Google has expired or revoked this connection. Reconnect the Google account. (While this app's consent "
    "screen is in testing, Google expires access after seven days.)";
constexpr const char* kRenewRefusedText =
    "Google refused to renew this connection. Remove the account in Settings \u2192 Accounts and sign in with "
    "Google again.";
constexpr const char* kApiDisabledText =
    "The Google Analytics Data API is not enabled for this Google Cloud project. Enable it in the Google Cloud "
    "console, then refresh again.";
constexpr const char* kNoLongerAcceptedText =
    "Google no longer accepts this connection. Remove the account in Settings \u2192 Accounts and sign in with "
    "Google again.";
constexpr const char* kCannotReadPropertyText =
    "This Google account cannot read this property. Sign in with an account that has access to it, or ask its "
    "owner to grant you access.";

// Cached tokens count as expired this long before Google's stated lifetime ends, and lifetimes
// shorter than this are not cached at all.
constexpr std::chrono::seconds kExpiryMargin{60};

// Entries are keyed by token_key digests; damaged is set when a map operation throws, and from
// then on the map is no longer used.
struct TokenCache {
  std::mutex mutex;
  std::map<std::string, CachedToken> entries;
  bool damaged = false;
};

TokenCache& cache() {
  static TokenCache c;  // created on first use, lives until the process ends
  return c;
}

// An optional text field: absent and null are none, any other non-text fails.
std::expected<std::optional<std::string>, std::string> optional_text(const Json& object, std::string_view key) {
  return strict::optional_string(object, key);
}

struct RefreshResponse {
  std::string access_token;
  std::optional<std::uint64_t> expires_in;
};

// Fails on a non-object, on a repeated access_token or expires_in, on a missing or non-text token,
// or on an expires_in that does not read as u64. An absent or null expires_in leaves none, which
// access_token stores as lifetime 0, so that token is not cached.
std::expected<RefreshResponse, std::string> read_refresh_response(std::string_view text) {
  auto doc = marked::parse(text);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return std::unexpected(std::string("invalid type: expected an object"));
  if (auto twice = marked::repeated(*doc, {"access_token", "expires_in"})) return std::unexpected(*twice);
  RefreshResponse r;
  const Json* at = strict::find(*doc, "access_token");
  if (at == nullptr) return std::unexpected(strict::missing("access_token"));
  auto token = strict::as_string(*at, "access_token");
  if (!token) return std::unexpected(token.error());
  r.access_token = std::move(*token);
  const Json* exp = strict::find(*doc, "expires_in");
  if (exp != nullptr && !exp->is_null()) {
    auto n = strict::as_u64(*exp, "expires_in");
    if (!n) return std::unexpected(n.error());
    r.expires_in = *n;
  }
  return r;
}

// Only A to Z change; bytes from 0x80 up pass through untouched, so multi-byte UTF-8 stays intact
// for the substring checks in classify_error.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

}  // namespace

BootClock::time_point BootClock::now() noexcept {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

// Each digest byte becomes two hex digits, high nibble first: byte 0x3A gives "3a". The result is
// therefore always 64 characters, even for an empty token.
std::string token_key(std::string_view refresh_token) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(refresh_token.data()), refresh_token.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(sizeof digest * 2);
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

std::optional<std::string> cached_token_at(const std::string& key, BootClock::time_point now) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  if (c.damaged) return std::nullopt;
  try {
    auto it = c.entries.find(key);
    // The comparison is strict, so an entry whose expires_at equals now is already a miss.
    if (it == c.entries.end() || !(now < it->second.expires_at)) return std::nullopt;
    return it->second.token;
  } catch (...) {
    c.damaged = true;
    return std::nullopt;
  }
}

std::optional<std::string> cached_token(const std::string& key) { return cached_token_at(key, BootClock::now()); }

void store_token_at(const std::string& key, std::string_view token, std::uint64_t lifetime_secs,
                    BootClock::time_point now) {
  // Example: lifetime 3600 stored at instant t gives expires_at t + 3540 s. Lifetime 59, or 0 from
  // a missing expires_in, returns here and nothing is stored.
  if (lifetime_secs < static_cast<std::uint64_t>(kExpiryMargin.count())) return;
  // Clamp first: adding an unbounded count of seconds to an instant overflows.
  auto lifetime = std::chrono::seconds(
      static_cast<std::int64_t>(std::min<std::uint64_t>(lifetime_secs, kMaxTokenLifetime.count())));
  auto expires_at = now + (lifetime - kExpiryMargin);
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  if (c.damaged) return;
  try {
    // A renewal for the same refresh token replaces the older entry.
    c.entries.insert_or_assign(key, CachedToken{std::string(token), expires_at});
  } catch (...) {
    c.damaged = true;
  }
}

void store_token(const std::string& key, std::string_view token, std::uint64_t lifetime_secs) {
  store_token_at(key, token, lifetime_secs, BootClock::now());
}

void forget_token(const std::string& key) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  if (c.damaged) return;
  try {
    c.entries.erase(key);
  } catch (...) {
    c.damaged = true;
  }
}

// Clears entries and the damaged mark together, so later tests start with a working, empty cache.
void reset_token_cache_for_tests() {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  c.entries.clear();
  c.damaged = false;
}

void mark_token_cache_damaged_for_tests() {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  c.damaged = true;
}

ProviderError refresh_failure(std::string_view body) {
  std::string error;
  std::optional<std::string> description;
  // Parse failure, a non-object body, or a repeated error or error_description all leave error
  // empty and fall through to the generic reply.
  if (auto doc = marked::parse(body); doc && doc->is_object() && !marked::repeated(*doc, {"error", "error_description"})) {
    auto e = optional_text(*doc, "error");
    auto d = optional_text(*doc, "error_description");
    // Both fields must read as text or null; if either one fails, both are dropped.
    if (e && d) {
      error = e->value_or("");
      description = *d;
    }
  }
  // Also reached when "error" is null or an empty string.
  if (error.empty())
    return ProviderError::invalid_response("Google refused to renew this connection and gave no reason");
  if (error == "invalid_client") return ProviderError::plan_required(kClientRejectedText);
  if (error == "invalid_grant") return ProviderError::reauthorization_required(kGrantExpiredText);
  log::warn(kLogTarget, "Google refused to renew the connection: " + error + " (" +
                            description.value_or("no detail") + ")");
  return ProviderError::reauthorization_required(kRenewRefusedText);
}

// Returns none unless the body is an object whose "error" object holds a non-empty trimmed
// message, with no repeated keys and text-or-null message and status. The checks run in order, and
// the first match wins. Example: 403, PERMISSION_DENIED, "API ... disabled" gives the disabled-API
// error. The same status with another message gives the no-access error, unless the message
// mentions credentials or invalid authentication.
std::optional<ProviderError> classify_error(int status, std::string_view body) {
  auto doc = marked::parse(body);
  if (!doc || !doc->is_object() || marked::repeated(*doc, {"error"})) return std::nullopt;
  const Json* detail = strict::find(*doc, "error");
  if (detail == nullptr || !detail->is_object() || marked::repeated(*detail, {"message", "status"}))
    return std::nullopt;
  auto message = optional_text(*detail, "message");
  auto api_status = optional_text(*detail, "status");
  if (!message || !api_status) return std::nullopt;
  std::string trimmed(models::trim_unicode(message->value_or("")));
  if (trimmed.empty()) return std::nullopt;
  std::string name = api_status->value_or("");

  log::warn(kLogTarget, "Google refused the request with " + text::status_line(status) + ": " + trimmed);

  // Lowered once so every phrase check below is case-insensitive for ASCII letters.
  std::string lower = ascii_lower(trimmed);
  auto has = [&lower](std::string_view word) { return lower.find(word) != std::string::npos; };
  if (has("has not been used in project")) return ProviderError::plan_required(kApiDisabledText);
  if (name == "PERMISSION_DENIED" && has("api") && has("disabled"))
    return ProviderError::plan_required(kApiDisabledText);
  // Any 401 lands here unless the message already matched a disabled-API phrase above.
  if (status == 401 || has("invalid authentication") || has("credentials"))
    return ProviderError::reauthorization_required(kNoLongerAcceptedText);
  if (name == "PERMISSION_DENIED") return ProviderError::plan_required(kCannotReadPropertyText);
  return ProviderError::invalid_response(trimmed);
}

// The cache is consulted before the settings, so a cached token is still served when the build has
// no client configured.
std::expected<std::string, ProviderError> access_token(const http::HttpClient& client,
                                                       const models::ProviderCredentials& creds) {
  auto refresh = creds.require(kRefreshTokenField);
  if (!refresh) return std::unexpected(refresh.error());
  const std::string key = token_key(*refresh);
  if (auto hit = cached_token(key)) return *hit;

  const GoogleSettings settings = google_settings();
  if (!settings.client.configured()) return std::unexpected(ProviderError::plan_required(kNoClientText));

  // One renewal, sent once: a refused grant does not get better by asking again.
  http::Request request;
  request.method = http::Request::Method::Post;
  request.url = settings.endpoints.token;
  // One POST: a redirect would send the form, with its secrets, again.
  request.follow_redirects = false;
  request.content_type = "application/x-www-form-urlencoded";
  request.body = http::form_urlencode(http::Pairs{{"grant_type", "refresh_token"},
                                                  {"refresh_token", *refresh},
                                                  {"client_id", *settings.client.id},
                                                  {"client_secret", *settings.client.secret}});
  auto response = client.send(request);
  if (!response) return std::unexpected(http::from_client_error(response.error()));
  std::string raw;
  // An empty chunk marks the end of the body. A transfer error partway through returns at once,
  // and nothing is cached.
  for (;;) {
    auto chunk = (*response)->next_chunk();
    if (!chunk) return std::unexpected(http::from_client_error(chunk.error()));
    if (chunk->empty()) break;
    raw += *chunk;
  }
  // Invalid UTF-8 is replaced before parsing, so the readers and any logged error detail only ever
  // see valid text.
  const std::string body = text::utf8_lossy(raw);
  const int status = (*response)->status();
  // Redirects land here too, since follow_redirects is off and a 3xx is outside 2xx.
  if (status < 200 || status > 299) return std::unexpected(refresh_failure(body));

  auto parsed = read_refresh_response(body);
  // The reader's error can quote the body, which holds the access token, so the quoted part is cut
  // off.
  if (!parsed)
    return std::unexpected(ProviderError::invalid_response("unreadable token response from Google: " +
                                                    text::without_quoted_input(parsed.error())));
  // Caching happens only after a successful read; an expires_in under 60 s means the next call
  // renews again.
  store_token(key, parsed->access_token, parsed->expires_in.value_or(0));
  return std::move(parsed->access_token);
}

// The cached entry is dropped first so the test always reaches the token endpoint; the renewed
// token is cached but not returned.
std::expected<void, ProviderError> test_login(const http::HttpClient& client,
                                              const models::ProviderCredentials& creds) {
  auto refresh = creds.require(kRefreshTokenField);
  if (!refresh) return std::unexpected(refresh.error());
  forget_token(token_key(*refresh));
  auto token = access_token(client, creds);
  if (!token) return std::unexpected(token.error());
  return {};
}

}  // namespace glimmerdash::providers::ga4
