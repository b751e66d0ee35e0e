#pragma once
// The built-in Google client of the sign-in: the addresses and the OAuth
// client of the build settings, shared with the GA4 connector's renewals.
// Header-only; whoever includes it links the GA4 connector.
#include "oauth/oauth.hpp"
#include "providers/ga4/settings.hpp"

namespace glimmerdash::oauth {

inline OauthClient google_client() {
  const auto settings = providers::ga4::google_settings();
  OauthClient c;
  c.authorization_endpoint = settings.endpoints.authorization;
  c.token_endpoint = settings.endpoints.token;
  c.scope = settings.endpoints.scope;
  c.client_id = settings.client.id;
  c.client_secret = settings.client.secret;
  return c;
}

}  // namespace glimmerdash::oauth
