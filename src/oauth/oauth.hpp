#pragma once
// The pieces of the browser sign-in: the OAuth client, the sign-in error,
// PKCE and state values, the consent URL and the registry of the running
// sign-in. The loopback listener is in listener.hpp, the whole flow in flow.hpp.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/runtime.hpp"
#include "state/state.hpp"

namespace glimmerdash::oauth {

inline constexpr const char* kLogTarget = "glimmerdash_lib::oauth";
// The fixed limit of the wait for the browser, in minutes (named in the timed-out text).
inline constexpr int kWaitMinutes = 5;

struct OauthClient {
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string scope;
  std::vector<std::pair<std::string, std::string>> extra_params{{"access_type", "offline"}, {"prompt", "consent"}};
  std::string credential_key = "refresh_token";
  std::optional<std::string> client_id;      // never logged or shown
  std::optional<std::string> client_secret;  // never logged or shown

  // Both the id and the secret present and non-empty.
  bool configured() const {
    return client_id && !client_id->empty() && client_secret && !client_secret->empty();
  }
};

struct OauthError {
  enum class Kind : std::uint8_t {
    NotConfigured = 0, LocalPort, Browser, Refused, StateMismatch, TimedOut, Cancelled, Exchange
  };
  Kind kind = Kind::LocalPort;
  // LocalPort, Browser: a detail for diagnosis, never shown. Refused, Exchange: the user text.
  std::string text;

  static OauthError not_configured() { return {Kind::NotConfigured, {}}; }
  static OauthError local_port(std::string detail) { return {Kind::LocalPort, std::move(detail)}; }
  static OauthError browser(std::string detail) { return {Kind::Browser, std::move(detail)}; }
  static OauthError refused(std::string text) { return {Kind::Refused, std::move(text)}; }
  static OauthError state_mismatch() { return {Kind::StateMismatch, {}}; }
  static OauthError timed_out() { return {Kind::TimedOut, {}}; }
  static OauthError cancelled() { return {Kind::Cancelled, {}}; }
  static OauthError exchange(std::string text) { return {Kind::Exchange, std::move(text)}; }

  // What the user sees.
  std::string message() const;
  bool operator==(const OauthError&) const = default;
};

// The user texts that the redirect and the code exchange produce.
std::string declined_text();    // consent refused with access_denied
std::string refused_text();     // any other consent error
std::string unreachable_text();
std::string incomplete_text();
std::string expired_text();
std::string no_refresh_token_text();

// RFC 7636 with S256: a 43-character verifier from 32 random bytes and its challenge.
struct Pkce {
  std::string verifier;
  std::string challenge;

  static Pkce generate();
  // The pair for a given verifier.
  static Pkce from_verifier(std::string verifier);
};

// 32 random bytes as unpadded base64url (43 characters).
std::string random_token();
// Unpadded base64url of SHA-256 over the text.
std::string s256(std::string_view text);

// The consent URL: the endpoint with client_id, redirect_uri, response_type,
// scope, code_challenge, code_challenge_method, state and the extra pairs.
std::expected<std::string, OauthError> authorization_url(const OauthClient& client, std::string_view client_id,
                                                         std::string_view redirect_uri, const Pkce& pkce,
                                                         std::string_view state);

// The registry of the one running sign-in (held in the application state).
// Starting a flow signals the one it replaces.
std::expected<std::shared_ptr<runtime::Notify>, OauthError> start_flow(FlowRegistry& registry);
std::expected<void, OauthError> cancel_flow(FlowRegistry& registry);
// Unregisters the flow if it is still the registered one.
void finish_flow(FlowRegistry& registry, const std::shared_ptr<runtime::Notify>& flow);

// The three pages of the loopback listener.
std::string_view waiting_page();
std::string_view connected_page();
std::string_view failed_page();

// Form decoding as the URL standard defines it ('+' a space, %XX bytes,
// lossy UTF-8): the pairs in order.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query);

}  // namespace glimmerdash::oauth
