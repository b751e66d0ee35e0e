/*
 * Converts the user's settings between AppSettings and JSON. One field table ties each key to its
 * AppSettings member and its SettingsPatch member, and every writer and reader walks that table in
 * the same order. Writing emits all fifteen keys. Reading a stored document first parses it
 * strictly against a shape built from the table, then converts each present key, then checks the
 * required ones. Reading a patch fills only the keys that are given and not null.
 */
#include "models/settings.hpp"

#include <array>

#include "models/strict_json.hpp"

namespace glimmerdash::models {

std::string_view to_string(Theme t) {
  switch (t) {
    case Theme::System: return "system";
    case Theme::Light: return "light";
    case Theme::Dark: return "dark";
  }
  return "system";
}

namespace {
// The text must match exactly, so "Dark" is an unknown variant. Any non-text value, null included,
// is a type error under `theme`.
std::expected<Theme, std::string> read_theme(const Json& v) {
  if (v.is_string()) {
    auto s = v.get<std::string>();
    if (s == "system") return Theme::System;
    if (s == "light") return Theme::Light;
    if (s == "dark") return Theme::Dark;
    return std::unexpected("unknown variant `" + s + "`, expected one of `system`, `light`, `dark`");
  }
  return std::unexpected(strict::invalid_type("theme", "a string"));
}

// One table drives writing, reading and patching so the key order is stated once.
template <class Visitor>
void for_each_field(Visitor&& v) {
  // This order is the order of to_json's keys, of the shape's members and of reading, so the first
  // bad field in it is the one reported. The last argument is true for exactly the six keys that
  // settings_from_json_text requires; that function checks them from its own list.
  v("theme", &AppSettings::theme, &SettingsPatch::theme, true);
  v("refreshIntervalSecs", &AppSettings::refresh_interval_secs, &SettingsPatch::refresh_interval_secs, true);
  v("refreshConcurrency", &AppSettings::refresh_concurrency, &SettingsPatch::refresh_concurrency, false);
  v("launchAtLogin", &AppSettings::launch_at_login, &SettingsPatch::launch_at_login, true);
  v("notificationsEnabled", &AppSettings::notifications_enabled, &SettingsPatch::notifications_enabled, true);
  v("notifyTrafficSpike", &AppSettings::notify_traffic_spike, &SettingsPatch::notify_traffic_spike, false);
  v("notifyTrafficDrop", &AppSettings::notify_traffic_drop, &SettingsPatch::notify_traffic_drop, false);
  v("notifyZeroTraffic", &AppSettings::notify_zero_traffic, &SettingsPatch::notify_zero_traffic, false);
  v("notifyDailySummary", &AppSettings::notify_daily_summary, &SettingsPatch::notify_daily_summary, false);
  v("spikeThresholdPct", &AppSettings::spike_threshold_pct, &SettingsPatch::spike_threshold_pct, false);
  v("dropThresholdPct", &AppSettings::drop_threshold_pct, &SettingsPatch::drop_threshold_pct, false);
  v("zeroTrafficHours", &AppSettings::zero_traffic_hours, &SettingsPatch::zero_traffic_hours, false);
  v("dailySummaryHour", &AppSettings::daily_summary_hour, &SettingsPatch::daily_summary_hour, false);
  v("crashReporting", &AppSettings::crash_reporting, &SettingsPatch::crash_reporting, true);
  v("onboardingComplete", &AppSettings::onboarding_complete, &SettingsPatch::onboarding_complete, true);
}

// The reader is chosen from the member's type, and the final branch serves the two std::uint64_t
// fields. A u32 field holding 4294967296 fails, and so does a negative or fractional number in any
// integer field.
template <class T>
std::expected<T, std::string> read_value(const Json& v, std::string_view key) {
  if constexpr (std::is_same_v<T, Theme>) {
    return read_theme(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return strict::as_bool(v, key);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return strict::as_u32(v, key);
  } else {
    return strict::as_u64(v, key);
  }
}

template <class T>
Json write_value(const T& v) {
  if constexpr (std::is_same_v<T, Theme>) return Json(to_string(v));
  else return Json(v);
}
}  // namespace

Json to_json(const AppSettings& s) {
  Json j = Json::object();
  // Json is nlohmann::ordered_json, so keys come out in table order, each present even when it
  // holds its default.
  for_each_field([&](const char* key, auto member, auto, bool) { j[key] = write_value(s.*member); });
  return j;
}

std::string to_json_text(const AppSettings& s) { return to_json(s).dump(); }

namespace {
const strict::Shape& settings_shape() {
  // The shape is built once, on first use, with every key a leaf. Only a repeated top-level known
  // key is refused; nothing nested under any key is checked for duplicates.
  static const strict::Shape shape = [] {
    strict::Shape s;
    for_each_field([&](const char* key, auto, auto, bool) { s.members.emplace_back(key, &strict::kLeaf); });
    return s;
  }();
  return shape;
}
}  // namespace

std::expected<AppSettings, std::string> settings_from_json_text(std::string_view text) {
  auto parsed = strict::parse(text, settings_shape());
  if (!parsed) return std::unexpected(parsed.error());
  const Json& o = *parsed;
  if (!o.is_object()) return std::unexpected(std::string("invalid type: expected a settings object"));
  AppSettings s;
  std::string error;
  // Absent keys keep AppSettings' defaults. After the first failure the remaining fields are
  // skipped. A present null is a type error here, unlike in a patch.
  for_each_field([&](const char* key, auto member, auto, bool) {
    if (!error.empty()) return;
    if (auto* v = strict::find(o, key)) {
      using T = std::remove_cvref_t<decltype(s.*member)>;
      auto r = read_value<T>(*v, key);
      if (!r) error = r.error();
      else s.*member = *r;
    }
  });
  if (!error.empty()) return std::unexpected(error);
  // This check runs after conversion, so a type error wins: {"theme":3} reports theme's type, not
  // the missing refreshIntervalSecs, and {} reports missing field `theme`.
  for (auto key : {"theme", "refreshIntervalSecs", "launchAtLogin", "notificationsEnabled", "crashReporting",
                   "onboardingComplete"})
    if (!strict::find(o, key)) return std::unexpected(strict::missing(key));
  return s;
}

std::expected<SettingsPatch, std::string> settings_patch_from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected(std::string("invalid type: expected a settings patch object"));
  SettingsPatch p;
  std::string error;
  // Only table keys are looked up, so unknown keys in a patch pass without a message.
  for_each_field([&](const char* key, auto, auto patch_member, bool) {
    if (!error.empty()) return;
    auto* v = strict::find(value, key);
    if (!v || v->is_null()) return;
    using T = typename std::remove_cvref_t<decltype(p.*patch_member)>::value_type;
    auto r = read_value<T>(*v, key);
    if (!r) error = r.error();
    else p.*patch_member = *r;
  });
  if (!error.empty()) return std::unexpected(error);
  return p;
}

}  // namespace glimmerdash::models
