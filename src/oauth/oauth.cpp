/*
 * Implements the sign-in pieces declared in oauth.hpp: the user text for each error kind, PKCE
 * pairs and random state tokens, the consent URL, thin wrappers over the flow registry, the
 * listener's three fixed pages and the decoding of the redirect's query. Random values come from
 * libsodium's random source and challenges from its SHA-256, and both go through one encoder, so
 * they always come out as unpadded base64url. The consent URL is built on top of parse_url. A
 * failed URL build and a failed registry call are both reported with the LocalPort kind, whose
 * text is a detail for diagnosis rather than a user message.
 */
#include "oauth/oauth.hpp"

#include <sodium.h>

#include "error/error.hpp"
#include "oauth/url.hpp"
#include "providers/ga4/text.hpp"
#include "providers/http/client.hpp"

namespace glimmerdash::oauth {

namespace {

// The detail given when the registry's install or cancel reports failure.
constexpr const char* kPoisoned = "the sign-in lock was poisoned";

// sodium_base64_ENCODED_LEN counts the terminating NUL, so the buffer is longer than the text; the
// resize cuts it at that NUL. For 32 bytes the result is 43 characters.
std::string base64url(const unsigned char* bytes, std::size_t n) {
  std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, n, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.find('\0'));
  return out;
}

// A failed sodium_init is ignored rather than reported, so this always returns a token.
std::string random_base64url() {
  if (sodium_init() < 0) {
    // libsodium could not start; randombytes_buf still reads the system's source.
  }
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  std::string out = base64url(bytes, sizeof bytes);
  // Wipes the raw bytes once they are encoded, so only the encoded copy leaves the function.
  sodium_memzero(bytes, sizeof bytes);
  return out;
}

// Query pairs of the redirect: '+' is a space, escapes decoded, bad UTF-8 replaced.
std::string form_decode(std::string_view s) {
  // Percent-decoding runs before the UTF-8 check, so a character spread over several %XX escapes
  // is rebuilt before it is checked.
  return providers::ga4::text::utf8_lossy(providers::http::percent_decode_form(s));
}

// The three pages share one inline-styled head; only the body text differs.
constexpr std::string_view kWaitingPage =
    "<!doctype html><meta charset=utf-8><title>Glimmerdash</title><body "
    "style=\"font:16px system-ui;padding:3rem;text-align:center\">"
    "<p>Glimmerdash is waiting for a sign-in response.</p>";
constexpr std::string_view kConnectedPage =
    "<!doctype html><meta charset=utf-8><title>Glimmerdash</title><body "
    "style=\"font:16px system-ui;padding:3rem;text-align:center\">"
    "<h1>You're connected</h1><p>You can close this tab and go back to Glimmerdash.</p>";
constexpr std::string_view kFailedPage =
    "<!doctype html><meta charset=utf-8><title>Glimmerdash</title><body "
    "style=\"font:16px system-ui;padding:3rem;text-align:center\">"
    "<h1>Sign-in failed</h1><p>Go back to Glimmerdash to see what happened.</p>";

}  // namespace

// The fixed kinds build their text here, and LocalPort and Browser ignore their detail. Refused
// and Exchange return the caller's text, which is already the user text. The TimedOut text is
// built from kWaitMinutes, which has to stay in step with WaitLimits::total in listener.hpp (300
// 000 ms, five minutes).
std::string OauthError::message() const {
  switch (kind) {
    case Kind::NotConfigured:
      return "This copy of Glimmerdash cannot connect Google Analytics. Write to " + support_email() +
             " and mention Google sign-in.";
    case Kind::LocalPort:
      return "Glimmerdash could not open a local port to receive the sign-in response. Close any other copy of "
             "Glimmerdash, then try again.";
    case Kind::Browser:
      return "Glimmerdash could not open your browser to sign in. Open your browser, then try again.";
    case Kind::Refused: return text;
    case Kind::StateMismatch:
      return "The sign-in response did not match this request and was ignored. Try signing in again.";
    case Kind::TimedOut:
      return "Sign-in timed out after " + std::to_string(kWaitMinutes) +
             " minutes. Try again, and finish in the browser tab that opens.";
    case Kind::Cancelled: return "Sign-in was cancelled. Start it again when you are ready.";
    case Kind::Exchange: return text;
  }
  // Reached only for a kind value that the switch does not list.
  return text;
}

std::string declined_text() {
  return "Sign-in was declined on the provider's consent screen. Try again and choose Allow to connect the account.";
}
std::string refused_text() { return with_support("The provider refused this sign-in. Try again, and write to "); }
std::string unreachable_text() {
  return "Could not reach the provider to finish signing in. Check your internet connection, then try again.";
}
std::string incomplete_text() { return with_support("Sign-in could not be completed. Try again, and write to "); }
std::string expired_text() {
  return "The provider rejected this sign-in as expired or already used. Try signing in again. If it keeps "
         "happening, access expires after seven days while in testing.";
}
std::string no_refresh_token_text() {
  return "The provider returned no refresh token, so this account could not be connected for background refresh. "
         "Remove the app's access in your provider account, then try again.";
}

// Example: a 43-character verifier hashes to 32 bytes, and those encode to a 43-character
// challenge.
std::string s256(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return base64url(digest, sizeof digest);
}

// The challenge is computed before the verifier is moved into the result; swapping these two lines
// would hash a moved-from string.
Pkce Pkce::from_verifier(std::string verifier) {
  Pkce p;
  p.challenge = s256(verifier);
  p.verifier = std::move(verifier);
  return p;
}

Pkce Pkce::generate() { return from_verifier(random_base64url()); }

std::string random_token() { return random_base64url(); }

std::expected<std::string, OauthError> authorization_url(const OauthClient& client, std::string_view client_id,
                                                         std::string_view redirect_uri, const Pkce& pkce,
                                                         std::string_view state) {
  // A malformed endpoint is reported with the LocalPort kind, and its detail carries parse_url's
  // reason.
  auto parts = parse_url(client.authorization_endpoint);
  if (!parts) return std::unexpected(OauthError::local_port("could not build the sign-in URL: " + parts.error()));
  providers::http::Pairs pairs{{"client_id", std::string(client_id)},
                               {"redirect_uri", std::string(redirect_uri)},
                               {"response_type", "code"},
                               {"scope", client.scope},
                               {"code_challenge", pkce.challenge},
                               {"code_challenge_method", "S256"},
                               {"state", std::string(state)}};
  // Extra pairs are appended after the fixed ones, not merged, so a name given in both appears
  // twice in the query.
  for (const auto& p : client.extra_params) pairs.push_back(p);
  std::string url = parts->before_query + "?";
  // A query already on the endpoint is kept ahead of the new pairs, and an empty one adds no '&'.
  // Example: an endpoint whose query is hd=a and whose fragment is f gives before_query, then
  // "?hd=a&", the encoded pairs and "#f".
  if (parts->query && !parts->query->empty()) url += *parts->query + "&";
  url += providers::http::form_urlencode(pairs);
  // The fragment goes back at the end, after the added pairs, so those pairs stay inside the
  // query.
  if (parts->fragment) url += "#" + *parts->fragment;
  return url;
}

// Each call makes a fresh notifier. The caller keeps it to watch for cancellation and passes it
// back to finish_flow.
std::expected<std::shared_ptr<runtime::Notify>, OauthError> start_flow(FlowRegistry& registry) {
  auto flow = std::make_shared<runtime::Notify>();
  // Installing signals the sign-in this one replaces, under the registry's lock.
  if (!registry.install(flow)) return std::unexpected(OauthError::local_port(kPoisoned));
  return flow;
}

// A failed registry cancel maps to the same LocalPort error as a failed install.
std::expected<void, OauthError> cancel_flow(FlowRegistry& registry) {
  if (!registry.cancel()) return std::unexpected(OauthError::local_port(kPoisoned));
  return {};
}

void finish_flow(FlowRegistry& registry, const std::shared_ptr<runtime::Notify>& flow) { registry.clear(flow); }

std::string_view waiting_page() { return kWaitingPage; }
std::string_view connected_page() { return kConnectedPage; }
std::string_view failed_page() { return kFailedPage; }

// Pieces are split on every '&' and empty ones are skipped. Each name ends at its first '=', so
// "a=b=c&&d" gives (a, "b=c") and (d, ""). Names and values are decoded after splitting, so an
// escaped '&' or '=' does not split them.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    pairs.emplace_back(form_decode(name), form_decode(value));
  }
  return pairs;
}

}  // namespace glimmerdash::oauth
