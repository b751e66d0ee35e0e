#pragma once
// The Google targets' set-up: a quiet log and a configured client, so that a
// renewal is sent (to the canned client) instead of refused before any request.
#include "providers/ga4/settings.hpp"
#include "support.hpp"

namespace glimmerdash::fuzz {

inline void google_set_up() {
  quiet();
  auto settings = providers::ga4::built_in_google_settings();
  settings.client = providers::ga4::GoogleClient{"fuzz-client", "fuzz-secret"};
  providers::ga4::set_google_settings_for_tests(settings);
}

}  // namespace glimmerdash::fuzz
