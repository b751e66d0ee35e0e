/*
 * Holds one process-wide GoogleSettings behind a mutex, built on first use from the build's client
 * values. Readers get a copy under the lock, and tests replace the whole value under the same
 * lock.
 */
#include "providers/ga4/settings.hpp"

#include <mutex>
#include <string_view>

#include "build_config.hpp"

namespace glimmerdash::providers::ga4 {

namespace {

std::optional<std::string> build_value(const char* value) {
  // A null or empty build value becomes none, so GoogleClient::configured() treats that part of
  // the client as absent.
  if (value == nullptr || std::string_view(value).empty()) return std::nullopt;
  return std::string(value);
}

struct Holder {
  std::mutex mutex;
  GoogleSettings settings = built_in_google_settings();
};

Holder& holder() {
  static Holder h;
  return h;
}

}  // namespace

GoogleSettings built_in_google_settings() {
  GoogleSettings s;
  s.client.id = build_value(build::kGoogleClientId);
  s.client.secret = build_value(build::kGoogleClientSecret);
  return s;
}

GoogleSettings google_settings() {
  auto& h = holder();
  std::lock_guard lock(h.mutex);
  return h.settings;
}

void set_google_settings_for_tests(GoogleSettings settings) {
  auto& h = holder();
  std::lock_guard lock(h.mutex);
  h.settings = std::move(settings);
}

}  // namespace glimmerdash::providers::ga4
