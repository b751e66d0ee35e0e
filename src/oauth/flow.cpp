/*
 * Carries out the sign-in from the client check to the refresh token. authorize runs the steps in
 * a fixed order: bind the loopback listener, make the PKCE pair and state, build the consent URL,
 * open the browser, wait for the redirect, then call exchange_code. exchange_code posts the code
 * and verifier once and reads the whole response. It turns a failure status into user text through
 * describe_token_error, or takes refresh_token from a success body. Every failure becomes an
 * OauthError carrying one of the shared user texts, while the detail goes only to the log.
 */
#include "oauth/flow.hpp"

#include "log/log.hpp"
#include "models/strict_json.hpp"
#include "providers/ga4/marked.hpp"
#include "providers/ga4/text.hpp"

namespace glimmerdash::oauth {

namespace {

namespace strict = models::strict;
namespace text = providers::ga4::text;
using Json = models::Json;

// The error side holds the parse message. An absent key gives an empty optional, and a key that is
// present but not a string gives an error.
std::expected<std::optional<std::string>, std::string> optional_text(const Json& object, std::string_view key) {
  return strict::optional_string(object, key);
}

}  // namespace

std::string describe_token_error(std::string_view body, int status) {
  std::optional<std::string> error;
  std::optional<std::string> description;
  bool readable = false;
  namespace marked = providers::ga4::marked;
  // The body is readable only if it is a JSON object with neither key repeated, a string "error",
  // and an "error_description" that is absent or a string.
  if (auto doc = marked::parse(body); doc && doc->is_object() && !marked::repeated(*doc, {"error", "error_description"})) {
    const Json* e = strict::find(*doc, "error");
    auto d = optional_text(*doc, "error_description");
    if (e != nullptr && e->is_string() && d) {
      readable = true;
      error = e->get<std::string>();
      description = *d;
    }
  }
  if (!readable) {
    log::warn(kLogTarget, "the token endpoint returned " + text::status_line(status) + " with an unreadable body");
    // A body that cannot be read falls back to the same text as an unrecognised error code.
    return incomplete_text();
  }
  log::warn(kLogTarget, "the token endpoint returned " + text::status_line(status) +
                            ": error=" + text::quoted_for_log(*error) +
                            ", description=" + (description ? text::quoted_for_log(*description) : "none"));
  // Only invalid_grant maps to the expired text; every other code gets the incomplete text.
  if (*error == "invalid_grant") return expired_text();
  return incomplete_text();
}

std::expected<std::string, OauthError> exchange_code(const providers::http::HttpClient& http,
                                                     const OauthClient& client, std::string_view client_id,
                                                     std::string_view client_secret, std::string_view code,
                                                     std::string_view redirect_uri, std::string_view verifier) {
  providers::http::Request request;
  request.method = providers::http::Request::Method::Post;
  request.url = client.token_endpoint;
  // One POST: a redirect would send the form, with its secrets, again.
  request.follow_redirects = false;
  request.content_type = "application/x-www-form-urlencoded";
  request.body = providers::http::form_urlencode(providers::http::Pairs{{"grant_type", "authorization_code"},
                                                                        {"code", std::string(code)},
                                                                        {"client_id", std::string(client_id)},
                                                                        {"client_secret", std::string(client_secret)},
                                                                        {"redirect_uri", std::string(redirect_uri)},
                                                                        {"code_verifier", std::string(verifier)}});
  auto response = http.send(request);
  if (!response) {
    log::warn(kLogTarget, "could not reach the token endpoint: " + response.error().text);
    return std::unexpected(OauthError::exchange(unreachable_text()));
  }
  std::string raw;
  // An empty chunk marks the end of the body, and a failed read is reported as unreachable.
  for (;;) {
    auto chunk = (*response)->next_chunk();
    if (!chunk) {
      log::warn(kLogTarget, "could not read the token endpoint's response: " + chunk.error().text);
      return std::unexpected(OauthError::exchange(unreachable_text()));
    }
    if (chunk->empty()) break;
    raw += *chunk;
  }
  // The body is made valid UTF-8 before logging or parsing, whatever the status.
  const std::string body = text::utf8_lossy(raw);
  const int status = (*response)->status();
  // Any status outside 200 to 299 is described from the body instead of being parsed for a token.
  if (status < 200 || status > 299) return std::unexpected(OauthError::exchange(describe_token_error(body, status)));

  namespace marked = providers::ga4::marked;
  auto doc = marked::parse(body);
  // A parse failure, a non-object, or a repeated refresh_token all end as the incomplete text
  // below. Only the log distinguishes them.
  std::expected<std::optional<std::string>, std::string> token =
      !doc                      ? std::unexpected(doc.error())
      : !doc->is_object()       ? std::unexpected(std::string("invalid type: expected an object"))
      : marked::repeated(*doc, {"refresh_token"}) ? std::unexpected(*marked::repeated(*doc, {"refresh_token"}))
                                : optional_text(*doc, "refresh_token");
  if (!token) {
    log::warn(kLogTarget, "the token endpoint's response could not be parsed: " +
                              text::without_quoted_input(token.error()));
    return std::unexpected(OauthError::exchange(incomplete_text()));
  }
  // A success body without refresh_token gets its own user text.
  if (!*token) return std::unexpected(OauthError::exchange(no_refresh_token_text()));
  return std::move(**token);
}

std::expected<std::map<std::string, std::string>, OauthError> authorize(
    const providers::http::HttpClient& http, const OauthClient& client,
    const std::shared_ptr<runtime::Notify>& cancel, const Opener& open_browser, WaitLimits limits) {
  if (!client.configured()) return std::unexpected(OauthError::not_configured());
  // The listener must be bound before the URL is built, because the redirect URI carries the port
  // the system chose.
  auto bound = bind_loopback();  // closed when this function ends, whatever the outcome
  if (!bound) return std::unexpected(bound.error());
  const Pkce pkce = Pkce::generate();
  const std::string state = random_token();
  auto url = authorization_url(client, *client.client_id, bound->redirect_uri, pkce, state);
  if (!url) return std::unexpected(url.error());
  // The state and PKCE verifier stay in this frame, so the wait and the exchange use the same ones
  // as the consent URL.
  if (auto opened = open_browser(*url); !opened) return std::unexpected(OauthError::browser(opened.error()));
  auto code = wait_for_redirect(bound->listener, state, cancel, limits);
  if (!code) return std::unexpected(code.error());
  auto refresh = exchange_code(http, client, *client.client_id, *client.client_secret, *code, bound->redirect_uri,
                               pkce.verifier);
  if (!refresh) return std::unexpected(refresh.error());
  // The refresh token is stored under the client's credential key.
  return std::map<std::string, std::string>{{client.credential_key, std::move(*refresh)}};
}

}  // namespace glimmerdash::oauth
