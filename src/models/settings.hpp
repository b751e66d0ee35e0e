#pragma once
// The user's fifteen settings, stored as one JSON document.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "models/provider.hpp"

namespace glimmerdash::models {

enum class Theme : std::uint8_t { System = 0, Light, Dark };
std::string_view to_string(Theme t);  // "system", "light", "dark"

struct AppSettings {
  Theme theme = Theme::System;
  std::uint64_t refresh_interval_secs = 300;
  std::uint64_t refresh_concurrency = 4;
  bool launch_at_login = false;
  bool notifications_enabled = true;
  bool notify_traffic_spike = true;
  bool notify_traffic_drop = true;
  bool notify_zero_traffic = true;
  bool notify_daily_summary = false;
  std::uint32_t spike_threshold_pct = 50;
  std::uint32_t drop_threshold_pct = 50;
  std::uint32_t zero_traffic_hours = 3;
  std::uint32_t daily_summary_hour = 9;
  bool crash_reporting = true;
  bool onboarding_complete = false;
  bool operator==(const AppSettings&) const = default;
};

// Every field optional: not given is distinct from every value.
struct SettingsPatch {
  std::optional<Theme> theme;
  std::optional<std::uint64_t> refresh_interval_secs;
  std::optional<std::uint64_t> refresh_concurrency;
  std::optional<bool> launch_at_login;
  std::optional<bool> notifications_enabled;
  std::optional<bool> notify_traffic_spike;
  std::optional<bool> notify_traffic_drop;
  std::optional<bool> notify_zero_traffic;
  std::optional<bool> notify_daily_summary;
  std::optional<std::uint32_t> spike_threshold_pct;
  std::optional<std::uint32_t> drop_threshold_pct;
  std::optional<std::uint32_t> zero_traffic_hours;
  std::optional<std::uint32_t> daily_summary_hour;
  std::optional<bool> crash_reporting;
  std::optional<bool> onboarding_complete;
};

Json to_json(const AppSettings& s);           // all fifteen keys in declared order
std::string to_json_text(const AppSettings& s);  // compact
// The stored document: unknown keys skipped, duplicates and type errors refused,
// the six required keys checked in order. Error text is the reader's message.
std::expected<AppSettings, std::string> settings_from_json_text(std::string_view text);
// The `patch` argument: absent or null leaves a field not given; any bad value fails the whole patch.
std::expected<SettingsPatch, std::string> settings_patch_from_json(const Json& value);

}  // namespace glimmerdash::models

namespace glimmerdash {
using models::AppSettings;
using models::SettingsPatch;
}  // namespace glimmerdash
