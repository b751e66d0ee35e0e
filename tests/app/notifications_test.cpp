// The notification pass over a real store, showing through the shell's
// notification plug-in to a notification service on a private session bus:
// readings and their freshness, the kept history, switches, cooldowns, a
// refused notification, the daily summary and the test notification.
#include <gtest/gtest.h>

#include <ctime>

#include "commands/dispatch.hpp"
#include "fixture.hpp"
#include "notifications/desktop/notifications.hpp"

namespace glimmerdash::testing {
namespace {

using namespace std::chrono;
using notifications::AlertKind;
using notifications::Instant;

// Runs the notification pass (evaluate_at) against a real store and checks two things: what
// reaches a mock notification service on a private session bus, and what the pass writes back as
// observations, cooldown rows and log lines under kTarget. NotificationsTest starts the service
// before each test and fixes `now` to whole seconds. Its helpers insert observations and cooldown
// rows with plain SQL, so a test can plant history, cooldowns and unreadable timestamps directly.
// Each test builds state inside desktop(), calls evaluate_at or send_test at chosen instants, then
// compares the shown notifications and the stored rows.
constexpr std::string_view kTarget = "glimmerdash_lib::notifications";

// The cases pin the rule max(900, 2 × interval) with saturation: 450 doubles to exactly 900, 451
// gives 902, and any interval whose double passes INT64_MAX, such as INT64_MAX / 2 + 1, clamps to
// INT64_MAX instead of wrapping.
TEST(NotificationGapLimit, IsTwiceTheIntervalAndAtLeast900) {
  const std::pair<std::uint64_t, std::int64_t> cases[] = {
      {0, 900}, {300, 900}, {450, 900}, {451, 902}, {600, 1200},
      {UINT64_MAX, INT64_MAX}, {static_cast<std::uint64_t>(INT64_MAX) / 2 + 1, INT64_MAX}};
  for (auto [interval, gap] : cases) EXPECT_EQ(notifications::gap_limit_secs(interval), gap) << interval;
}

class NotificationsTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    // If the base setup skipped the test, nothing more is started.
    if (IsSkipped()) return;
    ASSERT_TRUE(service.start()) << "no notification service (python3-dbusmock)";
    // Truncated to whole seconds so that times written as RFC 3339 text and read back compare
    // equal to `now` in the checks below.
    now = time_point_cast<seconds>(system_clock::now());
  }

  static void observe(AppState& state, const std::string& site, Instant at, std::uint64_t visitors) {
    observe_text(state, site, models::format_rfc3339(at), visitors);
  }
  // Stores the timestamp text exactly as given, which lets a test plant a value that is not a
  // time.
  static void observe_text(AppState& state, const std::string& site, const std::string& at, std::uint64_t visitors) {
    sql(state, "INSERT INTO notification_observations (site_id, observed_at, visitors_today) VALUES ('" + site +
                   "', '" + at + "', " + std::to_string(visitors) + ")");
  }
  // A failed query and a missing row both return nullopt; the failure also fails the test through
  // the expectations, so in a passing test nullopt means no row.
  static std::optional<std::string> fired_at(AppState& state, std::string_view site, AlertKind kind) {
    auto db = state.db();
    EXPECT_TRUE(db.has_value());
    auto t = cache::last_notified_at(*db, site, notifications::stored_name(kind));
    EXPECT_TRUE(t.has_value());
    return t ? *t : std::nullopt;
  }
  // Upserts, so it overwrites any time the pass itself recorded for the same site and kind.
  static void record(AppState& state, std::string_view site, AlertKind kind, const std::string& at) {
    sql(state, "INSERT INTO notification_state (site_id, kind, last_fired_at) VALUES ('" + std::string(site) +
                   "', '" + std::string(notifications::stored_name(kind)) + "', '" + at +
                   "') ON CONFLICT (site_id, kind) DO UPDATE SET last_fired_at = excluded.last_fired_at");
  }
  static std::int64_t observations(AppState& state, const std::string& site) {
    return count(state, "SELECT COUNT(*) FROM notification_observations WHERE site_id = '" + site + "'");
  }
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (auto& s : service.shown()) out.push_back(s.summary);
    return out;
  }

  // A site whose today number is fresh at `at`, with a baseline 24 h before it.
  static std::string spiking_site(AppState& state, const std::string& name, Instant at, std::uint64_t today = 30,
                                  std::uint64_t baseline = 20) {
    auto id = add_site(state, name);
    put_snapshot(state, id, models::DateRange::today(), today, at);
    // The baseline sits exactly 86400 s before `at`, and the pass compares today's count against
    // it; with the defaults, 30 against 20 reads as up 50%.
    observe(state, id, at - seconds(86400), baseline);
    return id;
  }

  NotifyService service;
  Instant now;
};

// Ages 0 and 600 s give a reading, 601 s is too old, and -1 s (fetched after `now`) is refused.
// With notifications off the pass still records one observation per reading, so each site's
// observation count shows which snapshots were used.
TEST_F(NotificationsTest, OnlyASnapshotFetchedAtMost600SecondsBeforeGivesAReading) {
  desktop([&](Desktop& d) {
    change_settings(d.state, [](AppSettings& s) { s.notifications_enabled = false; });
    const std::pair<std::int64_t, bool> ages[] = {{0, true}, {600, true}, {601, false}, {-1, false}};
    std::vector<std::string> ids;
    for (auto [age, _] : ages) {
      ids.push_back(add_site(d.state, "age" + std::to_string(age)));
      put_snapshot(d.state, ids.back(), models::DateRange::today(), 5, now - seconds(age));
    }
    notifications::evaluate_at(d.handle, d.state, now);
    for (std::size_t i = 0; i < ids.size(); ++i)
      EXPECT_EQ(observations(d.state, ids[i]), ages[i].second ? 1 : 0) << "age " << ages[i].first;
  });
  EXPECT_TRUE(service.shown().empty());
}

TEST_F(NotificationsTest, SwitchedOffTheHistoryIsStillKeptAndNothingIsShown) {
  TimedLog log;
  desktop([&](Desktop& d) {
    change_settings(d.state, [](AppSettings& s) { s.notifications_enabled = false; });
    auto id = spiking_site(d.state, "Blog", now, 500, 20);
    observe(d.state, id, now - seconds(180001), 1);  // older than 50 h: goes
    observe(d.state, id, now - seconds(180000), 2);  // exactly 50 h: stays
    record(d.state, "removed-site", AlertKind::TrafficDrop, models::format_rfc3339(now));
    record(d.state, "*", AlertKind::DailySummary, models::format_rfc3339(now));
    // A spike fired 30 h ago belongs to a site that still exists, so unlike the removed-site row
    // its cooldown row stays.
    record(d.state, id, AlertKind::TrafficSpike, models::format_rfc3339(now - hours(30)));
    notifications::evaluate_at(d.handle, d.state, now);
    EXPECT_EQ(observations(d.state, id), 3);  // the baseline, the 50 h one, this pass's own
    EXPECT_EQ(count(d.state, "SELECT COUNT(*) FROM notification_observations WHERE visitors_today = 1"), 0);
    // Rows of sites that no longer exist are deleted, while the '*' row of the daily summary
    // survives.
    EXPECT_EQ(fired_at(d.state, "removed-site", AlertKind::TrafficDrop), std::nullopt);
    EXPECT_TRUE(fired_at(d.state, "*", AlertKind::DailySummary).has_value());
    EXPECT_TRUE(fired_at(d.state, id, AlertKind::TrafficSpike).has_value());
  });
  EXPECT_TRUE(service.shown().empty());
  // Nothing is logged under the target either, so with notifications off the 500-against-20 spike
  // is not even reported as suppressed.
  EXPECT_TRUE(log.messages(kTarget).empty());
}

TEST_F(NotificationsTest, ASpikeShowsThenWaitsOutItsCooldown) {
  TimedLog log;
  std::string id;
  desktop([&](Desktop& d) {
    // 30 today against 20 this time yesterday: the first pass shows the spike and stamps `now`.
    id = spiking_site(d.state, "Blog", now);
    notifications::evaluate_at(d.handle, d.state, now);
    EXPECT_EQ(fired_at(d.state, id, AlertKind::TrafficSpike), models::format_rfc3339(now));

    // Just inside the cooldown: suppressed, nothing recorded.
    Instant later = now + seconds(21599);
    put_snapshot(d.state, id, models::DateRange::today(), 30, later);
    // A fresh baseline one day before `later`, so the comparison still sees a spike and only the
    // cooldown can hold it back.
    observe(d.state, id, later - seconds(86400), 20);
    notifications::evaluate_at(d.handle, d.state, later);
    EXPECT_EQ(fired_at(d.state, id, AlertKind::TrafficSpike), models::format_rfc3339(now));

    // Once the six hours are over it shows again.
    later = now + seconds(21600);
    put_snapshot(d.state, id, models::DateRange::today(), 30, later);
    notifications::evaluate_at(d.handle, d.state, later);
    // Stamped with `later`: at exactly 21600 s after the last one the cooldown already counts as
    // over.
    EXPECT_EQ(fired_at(d.state, id, AlertKind::TrafficSpike), models::format_rfc3339(later));
  });
  auto shown = service.shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].summary, "Blog: traffic spike");
  // Up 50% is (30 - 20) / 20.
  EXPECT_EQ(shown[0].body, "30 visitors so far today, up 50% on this time yesterday.");
  EXPECT_EQ(shown[0].app, "Glimmerdash");
  EXPECT_TRUE(log.has(kTarget, "notified: Blog: traffic spike - 30 visitors so far today, up 50% on this time yesterday.",
                      log::Level::Info));
  // The suppressed pass is logged at Debug and names the site by id, not by name.
  EXPECT_TRUE(log.has(kTarget, "traffic_spike for " + id + " suppressed: still in cooldown", log::Level::Debug));
}

TEST_F(NotificationsTest, AnUnreadableCooldownTimeCountsAsNoneAndAFutureOneAsRunning) {
  desktop([&](Desktop& d) {
    auto garbled = spiking_site(d.state, "Garbled", now);
    auto ahead = spiking_site(d.state, "Ahead", now);
    // Unreadable text counts as nothing having fired, so the spike shows and the row is
    // overwritten with `now`.
    record(d.state, garbled, AlertKind::TrafficSpike, "yesterday-ish");
    const std::string future = models::format_rfc3339(now + seconds(10));
    // A time 10 s ahead of `now` counts as a cooldown still running, and the row is left
    // unchanged.
    record(d.state, ahead, AlertKind::TrafficSpike, future);
    notifications::evaluate_at(d.handle, d.state, now);
    EXPECT_EQ(fired_at(d.state, garbled, AlertKind::TrafficSpike), models::format_rfc3339(now));
    EXPECT_EQ(fired_at(d.state, ahead, AlertKind::TrafficSpike), future);
  });
  // Only the garbled site's spike reached the service.
  EXPECT_EQ(titles(), std::vector<std::string>{"Garbled: traffic spike"});
}

class QuietDropTest : public NotificationsTest {
 protected:
  // Today 10 against 40 this time yesterday (a drop of 75 %), and the same
  // count every 300 s for the last three hours (no traffic).
  std::string quiet_site(AppState& state, Instant at) {
    auto id = add_site(state, "Shop");
    put_snapshot(state, id, models::DateRange::today(), 10, at);
    put_snapshot(state, id, models::DateRange::yesterday(), 100, at);
    // 10 today against 40 a day earlier is the 75% drop.
    observe(state, id, at - seconds(86400), 40);
    // Observations at 185, 180, and so on down to 5 minutes before `at`, all with the count 10, so
    // the count has not moved for over three hours.
    for (Instant t = at - minutes(185); t < at; t += seconds(300)) observe(state, id, t, 10);
    return id;
  }
};

TEST_F(QuietDropTest, ADropAndSilenceInOnePassShowBothDropFirst) {
  desktop([&](Desktop& d) {
    quiet_site(d.state, now);
    notifications::evaluate_at(d.handle, d.state, now);
  });
  auto shown = service.shown();
  ASSERT_EQ(shown.size(), 2u);
  // Within one site the drop is shown before the silence.
  EXPECT_EQ(shown[0].summary, "Shop: traffic drop");
  EXPECT_EQ(shown[0].body, "10 visitors so far today, down 75% on this time yesterday.");
  EXPECT_EQ(shown[1].summary, "Shop: no traffic");
  EXPECT_EQ(shown[1].body, "No visitors recorded in the last 3 hours.");
}

TEST_F(QuietDropTest, ASwitchedOffKindIsNeitherShownNorRecorded) {
  desktop([&](Desktop& d) {
    auto id = quiet_site(d.state, now);
    // Changed after setup and before the pass; only the drop kind is switched off.
    change_settings(d.state, [](AppSettings& s) { s.notify_traffic_drop = false; });
    notifications::evaluate_at(d.handle, d.state, now);
    // A switched-off kind leaves no cooldown row, so it can fire as soon as it is switched back
    // on.
    EXPECT_EQ(fired_at(d.state, id, AlertKind::TrafficDrop), std::nullopt);
    EXPECT_TRUE(fired_at(d.state, id, AlertKind::ZeroTraffic).has_value());
    EXPECT_EQ(titles(), std::vector<std::string>{"Shop: no traffic"});

    // Switched back on, the due drop shows at the next pass; the silence is cooling down.
    change_settings(d.state, [](AppSettings& s) { s.notify_traffic_drop = true; });
    Instant next = now + seconds(1);
    put_snapshot(d.state, id, models::DateRange::today(), 10, next);
    // One second later the drop has no cooldown and fires. The no-traffic alert is inside its own
    // cooldown and is not shown again.
    notifications::evaluate_at(d.handle, d.state, next);
  });
  EXPECT_EQ(titles(), (std::vector<std::string>{"Shop: no traffic", "Shop: traffic drop"}));
}

TEST_F(NotificationsTest, ARefusedNotificationIsLoggedTwiceStartsItsCooldownAndTheNextAlertIsTried) {
  TimedLog log;
  // The mock service is set to refuse notifications with this reason.
  ASSERT_TRUE(service.refuse("notifications are switched off on this desktop"));
  desktop([&](Desktop& d) {
    auto a = spiking_site(d.state, "Alpha", now);
    auto b = spiking_site(d.state, "Beta", now);
    notifications::evaluate_at(d.handle, d.state, now);
    EXPECT_EQ(fired_at(d.state, a, AlertKind::TrafficSpike), models::format_rfc3339(now));
    // A refused notification still records its cooldown time, and the refusal for Alpha does not
    // stop the pass from trying Beta.
    EXPECT_EQ(fired_at(d.state, b, AlertKind::TrafficSpike), models::format_rfc3339(now));
  });
  std::vector<TimedLog::Line> lines;
  for (auto& l : log.lines())
    if (l.target == kTarget) lines.push_back(l);
  // Each refused alert logs exactly two lines and nothing else is logged under the target: a Warn
  // carrying the service's reason, then an Error with the sentence meant for the user.
  ASSERT_EQ(lines.size(), 4u);
  for (int i : {0, 2}) {
    EXPECT_EQ(lines[i].level, log::Level::Warn);
    EXPECT_TRUE(lines[i].message.starts_with("cannot show notification: ")) << lines[i].message;
    EXPECT_NE(lines[i].message.find("notifications are switched off on this desktop"), std::string::npos);
    EXPECT_EQ(lines[i + 1].level, log::Level::Error);
    EXPECT_EQ(lines[i + 1].message,
              "could not show the traffic_spike notification: Could not show a notification. Allow notifications "
              "for Glimmerdash in your system settings, then try again.");
  }
}

TEST_F(NotificationsTest, UnreadableSettingsStopThePassBeforeAnyWrite) {
  TimedLog log;
  desktop([&](Desktop& d) {
    auto id = spiking_site(d.state, "Blog", now);
    // Settings are made unreadable after the site exists, so the pass fails when it reads them.
    break_settings(d.state);
    notifications::evaluate_at(d.handle, d.state, now);
    EXPECT_EQ(observations(d.state, id), 1);  // only the baseline put there by the test
  });
  // The failure is logged once at Warn and nothing is shown.
  auto failed = log.matching(kTarget, "notification check failed: ");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, log::Level::Warn);
  EXPECT_TRUE(service.shown().empty());
}

TEST_F(NotificationsTest, HistoryDropsUnreadableTimesWithAWarning) {
  TimedLog log;
  desktop([&](Desktop& d) {
    auto id = add_site(d.state, "Blog");
    observe(d.state, id, now - seconds(20), 3);
    // An unreadable time between two readable ones.
    observe_text(d.state, id, "not a time", 9);
    observe(d.state, id, now - seconds(10), 4);
    observe(d.state, id, now - seconds(7200), 1);  // before the start
    auto db = d.state.db();
    ASSERT_TRUE(db.has_value());
    // Loads observations from one hour before `now`: the unreadable row is dropped with a warning,
    // and the 7200 s one falls before the start.
    auto history = notifications::load_history(*db, id, now - seconds(3600));
    ASSERT_TRUE(history.has_value());
    ASSERT_EQ(history->size(), 2u);
    // Results come in time order, so the one 20 s old comes before the one 10 s old.
    EXPECT_EQ((*history)[0].visitors, 3u);
    EXPECT_EQ((*history)[0].observed_at, now - seconds(20));
    EXPECT_EQ((*history)[1].visitors, 4u);
  });
  auto dropped = log.matching(kTarget, "dropping observation with timestamp 'not a time': ");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].level, log::Level::Warn);
}

// The daily summary follows the local calendar: here two hours east of UTC.
class DailySummaryTest : public NotificationsTest {
 protected:
  void SetUp() override {
    NotificationsTest::SetUp();
    // The previous TZ is saved so TearDown can restore it, or unset it if there was none. In POSIX
    // TZ syntax, XST-2 is two hours ahead of UTC.
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    ::setenv("TZ", "XST-2", 1);
    ::tzset();
  }
  // tzset is called again so the restored zone takes effect for the tests that run after this one.
  void TearDown() override {
    if (saved_tz_) ::setenv("TZ", saved_tz_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  // 2026-03-10 at the given local time (UTC+2).
  static Instant local(int day, int hour, int minute) {
    // Local hour h is UTC hour h - 2, so local(10, 12, 0) is 10:00 UTC on 10 March.
    return sys_days(year(2026) / 3 / day) + hours(hour - 2) + minutes(minute);
  }
  // Readings fresh at `at`: 120 and 30 yesterday, and one site that reported nothing.
  static void yesterdays(AppState& state, const std::vector<std::string>& ids, Instant at) {
    // The third id gets no snapshot, which makes it the site with no data. The summary totals 120
    // + 30 = 150 across two sites.
    put_snapshot(state, ids[0], models::DateRange::yesterday(), 120, at);
    put_snapshot(state, ids[1], models::DateRange::yesterday(), 30, at);
  }
  static void summary_on(AppState& state) {
    change_settings(state, [](AppSettings& s) {
      s.notify_daily_summary = true;
      // Due from 9:00 local time.
      s.daily_summary_hour = 9;
    });
  }
  std::optional<std::string> saved_tz_;
};

TEST_F(DailySummaryTest, TheFirstPassStartsTheClockAndShowsNothing) {
  desktop([&](Desktop& d) {
    summary_on(d.state);
    std::vector<std::string> ids = {add_site(d.state, "a"), add_site(d.state, "b"), add_site(d.state, "c")};
    Instant at = local(10, 12, 0);
    yesterdays(d.state, ids, at);
    // With no stored time, the first pass only records `at` and shows nothing.
    notifications::evaluate_at(d.handle, d.state, at);
    EXPECT_EQ(fired_at(d.state, "*", AlertKind::DailySummary), models::format_rfc3339(at));
    // A stored time that cannot be read is replaced the same way.
    record(d.state, "*", AlertKind::DailySummary, "garbage");
    Instant next = local(11, 12, 0);
    yesterdays(d.state, ids, next);
    notifications::evaluate_at(d.handle, d.state, next);
    // The garbage row is replaced by `next`, again with nothing shown.
    EXPECT_EQ(fired_at(d.state, "*", AlertKind::DailySummary), models::format_rfc3339(next));
  });
  EXPECT_TRUE(service.shown().empty());
}

TEST_F(DailySummaryTest, ShowsOnANewLocalDayAfterTheHourAndTheCooldown) {
  TimedLog log;
  desktop([&](Desktop& d) {
    summary_on(d.state);
    std::vector<std::string> ids = {add_site(d.state, "a"), add_site(d.state, "b"), add_site(d.state, "c")};
    // The last summary was at 20:00 local on the 10th, so the 20 h limit runs until 16:00 on the
    // 11th.
    record(d.state, "*", AlertKind::DailySummary, models::format_rfc3339(local(10, 20, 0)));
    struct Step {
      Instant at;
      std::size_t shown;
    };
    for (Step step : {Step{local(10, 23, 59), 0},   // the same local day
                      Step{local(11, 8, 59), 0},    // before the hour
                      Step{local(11, 15, 59), 0},   // within 20 h of the last one
                      Step{local(11, 16, 0), 1}}) {
      yesterdays(d.state, ids, step.at);
      notifications::evaluate_at(d.handle, d.state, step.at);
      // The counts are cumulative: only the 16:00 step adds a notification.
      EXPECT_EQ(service.shown().size(), step.shown) << models::format_rfc3339(step.at);
    }
    EXPECT_EQ(fired_at(d.state, "*", AlertKind::DailySummary), models::format_rfc3339(local(11, 16, 0)));
  });
  auto shown = service.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].summary, "Yesterday on your sites");
  EXPECT_EQ(shown[0].body, "150 visitors across 2 sites. 1 site had no data to report.");
  // Only the 15:59 step gets as far as the cooldown check; the day and hour rules stop the two
  // earlier steps without this log line.
  EXPECT_EQ(log.matching(kTarget, "daily_summary for * suppressed: still in cooldown").size(), 1u);
}

TEST_F(DailySummaryTest, NoYesterdayNumbersSkipWithoutRecording) {
  TimedLog log;
  desktop([&](Desktop& d) {
    summary_on(d.state);
    auto id = add_site(d.state, "a");
    // Fetched 601 s before the first pass, one second past the freshness limit, so no site has a
    // reading for yesterday at either pass.
    put_snapshot(d.state, id, models::DateRange::yesterday(), 50, local(11, 9, 0) - seconds(601));  // stale
    const std::string last = models::format_rfc3339(local(10, 8, 0));
    record(d.state, "*", AlertKind::DailySummary, last);
    notifications::evaluate_at(d.handle, d.state, local(11, 9, 0));
    notifications::evaluate_at(d.handle, d.state, local(11, 10, 0));
    // Both passes skip and neither records, so the stored time from 08:00 on the 10th stays.
    EXPECT_EQ(fired_at(d.state, "*", AlertKind::DailySummary), last);
  });
  EXPECT_EQ(log.matching(kTarget, "daily summary skipped: no site reported yesterday's traffic").size(), 2u);
  EXPECT_TRUE(service.shown().empty());
}

TEST_F(NotificationsTest, TheTestNotificationIgnoresSettingsAndCooldownsAndRecordsNothing) {
  desktop([&](Desktop& d) {
    change_settings(d.state, [](AppSettings& s) { s.notifications_enabled = false; });
    record(d.state, "*", AlertKind::DailySummary, models::format_rfc3339(now));
    // Sent directly, even though notifications are off and the summary has just fired.
    auto sent = notifications::send_test(d.handle);
    EXPECT_TRUE(sent.has_value()) << sent.error().message();
    // The command reaches it through the handle once it is installed.
    notifications::install(d.handle);
    std::promise<std::expected<Json, Json>> answer;
    auto f = answer.get_future();
    // The command handler runs on the GUI thread; the promise carries its answer back to this
    // thread.
    on_gui(d.app, [&] {
      commands::command_handler(d.handle, "send_test_notification", Json::object(),
                                [&](std::expected<Json, Json> a) { answer.set_value(a); });
    });
    auto a = f.get();
    ASSERT_TRUE(a.has_value()) << a.error().dump();
    EXPECT_EQ(*a, Json(nullptr));
    // Only the row recorded above exists, so neither test notification wrote a cooldown.
    EXPECT_EQ(count(d.state, "SELECT COUNT(*) FROM notification_state"), 1);
  });
  auto shown = service.shown();
  // One from send_test and one from the command.
  ASSERT_EQ(shown.size(), 2u);
  for (const auto& s : shown) {
    EXPECT_EQ(s.summary, "Test notification from Glimmerdash");
    EXPECT_EQ(s.body, "This is a test. Real alerts arrive here when your traffic spikes, drops, or goes quiet.");
  }
}

TEST_F(NotificationsTest, ARefusedTestNotificationIsTheUsersSentence) {
  TimedLog log;
  ASSERT_TRUE(service.refuse("denied by policy"));
  desktop([&](Desktop& d) {
    auto sent = notifications::send_test(d.handle);
    // Unlike a refused alert, the failure goes back to the caller, carrying the fixed user
    // sentence kCannotShow.
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().kind, AppError::Kind::Internal);
    EXPECT_EQ(sent.error().message(), notifications::kCannotShow);
  });
  auto warned = log.matching(kTarget, "cannot show notification: ");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].message.find("denied by policy"), std::string::npos);
  // Only the Warn with the service's reason is logged; no Error line follows, as it does for
  // alerts.
  EXPECT_EQ(log.messages(kTarget).size(), 1u);
}

TEST_F(NotificationsTest, WithoutTheNotificationPluginShowingFails) {
  Options o;
  o.notification_plugin = false;
  // With the plug-in left out of the desktop, send_test returns an error.
  desktop([&](Desktop& d) { EXPECT_FALSE(notifications::send_test(d.handle).has_value()); }, o);
}

}  // namespace
}  // namespace glimmerdash::testing
