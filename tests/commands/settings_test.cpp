// Settings commands: bounds, the scheduler wake-up, clearing all data and the
// test notification.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "support/log_capture.hpp"

namespace glimmerdash::testing {
namespace {

using SettingsTest = CommandsTest;

// Checks update_settings, get_settings, clear_all_data and send_test_notification through
// CommandsTest on the real database. The bounds test sends one field at a time, just inside and
// just outside each limit, and requires that a refused value leaves the stored settings exactly as
// before. Other tests check that one bad field rejects the whole patch, when the scheduler's
// refresh_notify signal fires, that an empty patch writes the defaults row, that clearing data
// runs all-or-nothing, and that the test notification goes through the handle.
TEST_F(SettingsTest, BoundsOfEachField) {
  struct Case {
    const char* key;
    std::int64_t value;
    const char* refused;  // nullptr: accepted
  } cases[] = {
      {"refreshIntervalSecs", 0, nullptr},
      {"refreshIntervalSecs", 1, "Refresh interval must be 0 (manual) or at least 60 seconds."},
      {"refreshIntervalSecs", 59, "Refresh interval must be 0 (manual) or at least 60 seconds."},
      {"refreshIntervalSecs", 60, nullptr},
      {"refreshIntervalSecs", 86400, nullptr},
      {"refreshConcurrency", 0, "Refresh concurrency must be between 1 and 16."},
      {"refreshConcurrency", 1, nullptr},
      {"refreshConcurrency", 16, nullptr},
      {"refreshConcurrency", 17, "Refresh concurrency must be between 1 and 16."},
      {"spikeThresholdPct", 9, "Spike threshold must be between 10% and 1000%."},
      {"spikeThresholdPct", 10, nullptr},
      {"spikeThresholdPct", 1000, nullptr},
      {"spikeThresholdPct", 1001, "Spike threshold must be between 10% and 1000%."},
      {"dropThresholdPct", 9, "Drop threshold must be between 10% and 99%."},
      {"dropThresholdPct", 99, nullptr},
      {"dropThresholdPct", 100, "Drop threshold must be between 10% and 99%."},
      {"zeroTrafficHours", 0, "The no-traffic window must be between 1 and 24 hours."},
      {"zeroTrafficHours", 24, nullptr},
      {"zeroTrafficHours", 25, "The no-traffic window must be between 1 and 24 hours."},
      {"dailySummaryHour", 0, nullptr},
      {"dailySummaryHour", 23, nullptr},
      {"dailySummaryHour", 24, "The daily summary hour must be between 0 and 23."},
  };
  for (const auto& c : cases) {
    auto before = ok("get_settings");
    // call() returns the raw result so both success and refusal can be inspected.
    auto a = call("update_settings", {{"patch", {{c.key, c.value}}}});
    if (c.refused) {
      ASSERT_FALSE(a.has_value()) << c.key << "=" << c.value;
      EXPECT_EQ(a.error(), app_error("invalid_input", c.refused));
      // A refused value must leave every setting as read before the call.
      EXPECT_EQ(ok("get_settings"), before);
    } else {
      ASSERT_TRUE(a.has_value()) << c.key << "=" << c.value << ": " << a.error().dump();
      // An accepted value is echoed in the reply and also stored.
      EXPECT_EQ((*a)[c.key], c.value);
      EXPECT_EQ(ok("get_settings")[c.key], c.value);
    }
  }
}

TEST_F(SettingsTest, FirstRefusedFieldWinsAndNothingIsApplied) {
  // Concurrency 99 is out of range too and listed first, yet the interval message is reported, so
  // fields are checked in the command's own order, not the patch's.
  EXPECT_EQ(err("update_settings", {{"patch", {{"refreshConcurrency", 99}, {"refreshIntervalSecs", 5}}}}),
            app_error("invalid_input", "Refresh interval must be 0 (manual) or at least 60 seconds."));
  // The valid theme is not applied because another field in the same patch is refused.
  EXPECT_EQ(err("update_settings", {{"patch", {{"theme", "dark"}, {"dropThresholdPct", 100}}}})["kind"],
            "invalid_input");
  EXPECT_EQ(ok("get_settings")["theme"], "system");
}

TEST_F(SettingsTest, IntervalInPatchWakesTheScheduler) {
  auto& notify = state().refresh_notify();
  // A patch without refreshIntervalSecs does not wake the scheduler.
  ok("update_settings", {{"patch", {{"theme", "dark"}}}});
  EXPECT_FALSE(notify.wait_for(std::chrono::milliseconds(0)));
  ok("update_settings", {{"patch", {{"refreshIntervalSecs", 300}}}});  // the stored value: still a wake-up
  EXPECT_TRUE(notify.wait_for(std::chrono::milliseconds(0)));
  ok("update_settings", {{"patch", {{"refreshIntervalSecs", 0}}}});
  EXPECT_TRUE(notify.wait_for(std::chrono::milliseconds(0)));
  // A refused interval must not wake the scheduler.
  err("update_settings", {{"patch", {{"refreshIntervalSecs", 30}}}});
  EXPECT_FALSE(notify.wait_for(std::chrono::milliseconds(0)));
}

TEST_F(SettingsTest, EmptyPatchStoresTheDefaults) {
  auto count = [&] {
    auto db = state().db();
    auto stmt = cache::Statement::prepare(*db, "SELECT COUNT(*) FROM settings");
    EXPECT_TRUE(stmt->step().value_or(false));
    return stmt->integer(0).value_or(-1);
  };
  // No settings row exists until the first update.
  EXPECT_EQ(count(), 0);
  auto s = ok("update_settings", {{"patch", Json::object()}});
  EXPECT_EQ(s, ok("get_settings"));
  // An empty patch still writes one row holding the defaults, such as a 300-second interval.
  EXPECT_EQ(s["refreshIntervalSecs"], 300);
  EXPECT_EQ(count(), 1);
}

TEST_F(SettingsTest, ClearAllDataRemovesEverything) {
  LogCapture log;
  auto ref = clicky_login("100");
  site("clicky", "100", "Blog", ref);
  ok("update_settings", {{"patch", {{"theme", "light"}}}});
  {
    auto db = state().db();
    // A notification_state row is added directly so that table has something to clear.
    ASSERT_TRUE(cache::exec(*db,
                            "INSERT INTO notification_state (site_id, kind, last_fired_at) VALUES "
                            "('*', 'daily_summary', '2026-01-01T00:00:00+00:00')")
                    .has_value());
  }
  EXPECT_EQ(ok("clear_all_data"), Json(nullptr));
  // The theme is back at its default "system".
  EXPECT_EQ(ok("get_settings")["theme"], "system");
  EXPECT_TRUE(ok("list_sites").empty());
  EXPECT_TRUE(ok("list_credentials").empty());
  auto db = state().db();
  // Every listed table must be empty after the clear.
  for (const char* table : {"credential_secrets", "snapshots", "notification_state", "notification_observations"}) {
    auto stmt = cache::Statement::prepare(*db, std::string("SELECT COUNT(*) FROM ") + table);
    ASSERT_TRUE(stmt.has_value()) << table;
    ASSERT_TRUE(stmt->step().value_or(false));
    EXPECT_EQ(stmt->integer(0).value_or(-1), 0) << table;
  }
  EXPECT_NE(log.all().find("cleared all local data at the user's request"), std::string::npos);
}

TEST_F(SettingsTest, ClearAllDataRollsBackOnFailure) {
  auto ref = clicky_login("100");
  site("clicky", "100", "Blog", ref);
  {
    auto db = state().db();
    ASSERT_TRUE(cache::exec(*db,
                            "CREATE TRIGGER refuse BEFORE DELETE ON settings BEGIN SELECT RAISE(ABORT, 'refused'); END")
                    .has_value());
  }
  ok("update_settings", {{"patch", {{"theme", "dark"}}}});
  // The failure surfaces as a database error, and the site, the account and the theme written
  // earlier all survive, so the clear is all-or-nothing.
  EXPECT_EQ(err("clear_all_data")["kind"], "database");
  EXPECT_EQ(ok("list_sites").size(), 1u);
  EXPECT_EQ(ok("list_credentials").size(), 1u);
  EXPECT_EQ(ok("get_settings")["theme"], "dark");
}

TEST_F(SettingsTest, TestNotificationGoesThroughTheHandle) {
  // Notifications are disabled, yet the test notification is still sent through the handle.
  ok("update_settings", {{"patch", {{"notificationsEnabled", false}}}});
  EXPECT_EQ(ok("send_test_notification"), Json(nullptr));
  EXPECT_EQ(handle.notifications(), 1);
  // The handle's error is passed back unchanged as the command's error.
  handle.notification_result = std::unexpected(AppError::internal(
      "Could not show a notification. Allow notifications for Glimmerdash in your system settings, then try again."));
  EXPECT_EQ(err("send_test_notification"),
            app_error("internal",
                      "Could not show a notification. Allow notifications for Glimmerdash in your system settings, "
                      "then try again."));
}

}  // namespace
}  // namespace glimmerdash::testing
