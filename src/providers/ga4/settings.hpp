#pragma once
// Where the Google Analytics 4 connector and the Google sign-in talk to, and
// the OAuth client they use. The values are fixed when the program is built;
// only tests replace them.
#include <optional>
#include <string>

namespace glimmerdash::providers::ga4 {

struct GoogleEndpoints {
  std::string authorization = "https://accounts.google.com/o/oauth2/v2/auth";
  std::string token = "https://oauth2.googleapis.com/token";
  std::string scope = "https://www.googleapis.com/auth/analytics.readonly";
  // The Data API's base, with its version path and no slash at the end.
  std::string data_api = "https://analyticsdata.googleapis.com/v1beta";
  // The Admin API's host; requests go under "{admin_api}/v1beta".
  std::string admin_api = "https://analyticsadmin.googleapis.com";
  std::string web_ui = "https://analytics.google.com";
};

// The OAuth client from the build settings. Never logged, never shown.
struct GoogleClient {
  std::optional<std::string> id;
  std::optional<std::string> secret;
  // Both present and non-empty.
  bool configured() const { return id && !id->empty() && secret && !secret->empty(); }
};

struct GoogleSettings {
  GoogleEndpoints endpoints;
  GoogleClient client;
};

// The built-in settings: the real Google addresses and the build's client.
GoogleSettings built_in_google_settings();
// The settings in force (a copy).
GoogleSettings google_settings();
// Tests point the connector and the sign-in at fake services with this.
void set_google_settings_for_tests(GoogleSettings settings);

}  // namespace glimmerdash::providers::ga4
