/*
 * Checks how AppSettings and its patch are read from and written to JSON text. Writing emits every
 * field in one fixed order. Reading requires certain keys, fills the rest from defaults and drops
 * unknown keys. It refuses wrong types, out-of-range integers, repeated known keys and a leading
 * byte-order mark. Most error cases edit a parsed copy of kDefaults with the with and without
 * helpers, so each differs from a valid document in one place.
 */
#include <gtest/gtest.h>

#include "models/settings.hpp"

namespace glimmerdash::models {
namespace {

// The exact text a default AppSettings writes, compared byte for byte, so key order, spelling and
// every default value matter; it is also the valid base for the error cases.
constexpr const char* kDefaults =
    R"({"theme":"system","refreshIntervalSecs":300,"refreshConcurrency":4,"launchAtLogin":false,)"
    R"("notificationsEnabled":true,"notifyTrafficSpike":true,"notifyTrafficDrop":true,"notifyZeroTraffic":true,)"
    R"("notifyDailySummary":false,"spikeThresholdPct":50,"dropThresholdPct":50,"zeroTrafficHours":3,)"
    R"("dailySummaryHour":9,"crashReporting":true,"onboardingComplete":false})";

// Six known keys plus an unknown nested one; since reading this succeeds, every key it leaves out
// is optional.
constexpr const char* kRequiredOnly =
    R"({"theme":"dark","refreshIntervalSecs":60,"launchAtLogin":true,"notificationsEnabled":false,)"
    R"("crashReporting":false,"onboardingComplete":true,"fromTheFuture":{"x":[1]}})";

TEST(Settings, DefaultsWriteInDeclaredOrder) { EXPECT_EQ(to_json_text(AppSettings{}), kDefaults); }

TEST(Settings, OptionalKeysTakeDefaultsAndUnknownKeysAreDropped) {
  auto s = settings_from_json_text(kRequiredOnly);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->theme, Theme::Dark);
  EXPECT_EQ(s->refresh_interval_secs, 60u);
  // None of these keys is in the input, so each value comes from the defaults.
  EXPECT_EQ(s->refresh_concurrency, 4u);
  EXPECT_EQ(s->spike_threshold_pct, 50u);
  EXPECT_EQ(s->daily_summary_hour, 9u);
  EXPECT_EQ(to_json_text(*s).find("fromTheFuture"), std::string::npos);
  // Writing and then reading back must give an equal struct.
  auto round = settings_from_json_text(to_json_text(*s));
  ASSERT_TRUE(round);
  EXPECT_EQ(*round, *s);
}

TEST(Settings, ReadingErrors) {
  struct Case {
    std::string text;
    std::string error_contains;
  };
  auto with = [](const std::string& key, const std::string& value) {
    auto j = Json::parse(kDefaults);
    j[key] = Json::parse(value);
    return j.dump();
  };
  auto without = [](std::initializer_list<const char*> keys) {
    auto j = Json::parse(kDefaults);
    for (auto k : keys) j.erase(k);
    return j.dump();
  };
  // Each case only checks that the message contains the given text. Removing two keys must still
  // name theme. 300.0 fails although it is whole, and -1 fails the unsigned type. 4294967296 is
  // one past the 32-bit maximum, and null is not accepted for a bool.
  std::vector<Case> cases{
      {without({"crashReporting"}), "missing field `crashReporting`"},
      {without({"launchAtLogin", "theme"}), "missing field `theme`"},
      {with("theme", "\"Dark\""), "Dark"},
      {with("refreshIntervalSecs", "300.0"), "refreshIntervalSecs"},
      {with("refreshIntervalSecs", "-1"), "refreshIntervalSecs"},
      {with("spikeThresholdPct", "4294967296"), "spikeThresholdPct"},
      {with("launchAtLogin", "null"), "launchAtLogin"},
      {std::string(kDefaults).insert(1, R"("theme":"light",)"), "duplicate field `theme`"},
  };
  for (auto& c : cases) {
    auto s = settings_from_json_text(c.text);
    ASSERT_FALSE(s) << c.text;
    EXPECT_NE(s.error().find(c.error_contains), std::string::npos) << s.error();
  }
  // 4294967295, the 32-bit maximum, is accepted, so the previous case fails by exactly one.
  auto max32 = settings_from_json_text(with("spikeThresholdPct", "4294967295"));
  ASSERT_TRUE(max32);
  EXPECT_EQ(max32->spike_threshold_pct, 4294967295u);
  // No bound applies on reading.
  auto odd = settings_from_json_text(with("dailySummaryHour", "40"));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->daily_summary_hour, 40u);
}

TEST(Settings, UnknownKeysAreSkippedWhateverTheyHold) {
  std::string doc = kRequiredOnly;
  // Unknown keys may repeat or hold repeated inner keys without failing the read, unlike a
  // repeated known key.
  doc.insert(1, R"("later":{"a":1,"a":2},"again":1,"again":[2],)");
  auto s = settings_from_json_text(doc);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->theme, Theme::Dark);
  // A UTF-8 byte-order mark before the object makes the text unreadable.
  EXPECT_FALSE(settings_from_json_text("\xEF\xBB\xBF" + std::string(kDefaults)));
}

TEST(SettingsPatch, NullAndAbsentLeaveFieldsUntouched) {
  auto empty = settings_patch_from_json(Json::object());
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->theme);
  // A null value is treated as absent, and the unknown key is ignored.
  auto null_theme = settings_patch_from_json(Json::parse(R"({"theme":null,"other":1})"));
  ASSERT_TRUE(null_theme);
  EXPECT_FALSE(null_theme->theme);
  auto some = settings_patch_from_json(Json::parse(R"({"theme":"light","refreshIntervalSecs":0})"));
  ASSERT_TRUE(some);
  EXPECT_EQ(some->theme, Theme::Light);
  EXPECT_EQ(some->refresh_interval_secs, 0u);
  // One bad value fails the whole patch even beside a valid one, and the next lines show that a
  // float and a non-object fail too.
  EXPECT_FALSE(settings_patch_from_json(Json::parse(R"({"theme":"blue","refreshIntervalSecs":60})")));
  EXPECT_FALSE(settings_patch_from_json(Json::parse(R"({"refreshIntervalSecs":300.0})")));
  EXPECT_FALSE(settings_patch_from_json(Json("theme")));
}

}  // namespace
}  // namespace glimmerdash::models
