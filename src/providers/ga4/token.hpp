#pragma once
// Access tokens of Google Analytics 4 logins and the reading of Google's error
// answers. A login stores only its refresh token; access tokens are renewed at
// the token endpoint and kept in a process-wide cache keyed by the refresh
// token's SHA-256 digest (the cache never holds the refresh token itself).
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "models/models.hpp"
#include "providers/error.hpp"
#include "providers/http/client.hpp"

namespace glimmerdash::providers::ga4 {

inline constexpr const char* kLogTarget = "glimmerdash_lib::providers::ga4";
inline constexpr const char* kRefreshTokenField = "refresh_token";

// A clock that keeps counting while the machine sleeps (CLOCK_BOOTTIME): a
// token that expired during a suspend must not be served after the wake-up.
struct BootClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<BootClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};

struct CachedToken {
  std::string token;
  BootClock::time_point expires_at;
};

// Lifetimes beyond this are cut to it before they are added to an instant.
inline constexpr std::chrono::seconds kMaxTokenLifetime{10LL * 365 * 24 * 3600};

// The access token of a login: cached, else renewed with its refresh token.
std::expected<std::string, ProviderError> access_token(const http::HttpClient& client,
                                                       const models::ProviderCredentials& creds);

// 64 lower-case hexadecimal digits of SHA-256 over the token's bytes, untrimmed.
std::string token_key(std::string_view refresh_token);

// A copy of the cached token while it has not expired.
std::optional<std::string> cached_token(const std::string& key);
std::optional<std::string> cached_token_at(const std::string& key, BootClock::time_point now);

// Caches the token for (lifetime - 60 s); lifetimes under 60 s are not cached.
void store_token(const std::string& key, std::string_view token, std::uint64_t lifetime_secs);
void store_token_at(const std::string& key, std::string_view token, std::uint64_t lifetime_secs,
                    BootClock::time_point now);

// Removes the entry of a key (the login test always renews).
void forget_token(const std::string& key);

// The error of a token-endpoint answer whose status is not 2xx.
ProviderError refresh_failure(std::string_view body);

// Google's API error envelopes as connector errors; none leaves the status to
// the HTTP layer's own rules.
std::optional<ProviderError> classify_error(int status, std::string_view body);

// The login test: drops the cached token, then renews.
std::expected<void, ProviderError> test_login(const http::HttpClient& client,
                                              const models::ProviderCredentials& creds);

// For tests: empties the cache and clears the damaged mark, or sets it.
void reset_token_cache_for_tests();
void mark_token_cache_damaged_for_tests();

}  // namespace glimmerdash::providers::ga4
