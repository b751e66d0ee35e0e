#pragma once
// The whole browser sign-in: client check, listener, PKCE and state, consent
// URL, browser, the wait for the redirect, and the exchange of the code for a
// refresh token at the token endpoint.
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "oauth/listener.hpp"
#include "oauth/oauth.hpp"
#include "providers/http/client.hpp"
#include "runtime/runtime.hpp"

namespace glimmerdash::oauth {

// Opens a URL in the default browser; an error text on failure.
using Opener = std::function<std::expected<void, std::string>(std::string_view url)>;

// The login a sign-in creates: {credential_key: refresh token}.
std::expected<std::map<std::string, std::string>, OauthError> authorize(
    const providers::http::HttpClient& http, const OauthClient& client,
    const std::shared_ptr<runtime::Notify>& cancel, const Opener& open_browser, WaitLimits limits = {});

// The authorization-code grant with the PKCE verifier; one attempt.
std::expected<std::string, OauthError> exchange_code(const providers::http::HttpClient& http,
                                                     const OauthClient& client, std::string_view client_id,
                                                     std::string_view client_secret, std::string_view code,
                                                     std::string_view redirect_uri, std::string_view verifier);

// The user text for a refused exchange.
std::string describe_token_error(std::string_view body, int status);

}  // namespace glimmerdash::oauth
