// The refresh loop with a shortened clock: its first wait, its interval, the
// wake-ups it keeps, skipped and failed passes, and the notification pass
// that follows each completed one (seen as the observations it writes).
#include <gtest/gtest.h>

#include "commands/dispatch.hpp"
#include "fixture.hpp"
#include "runtime/runtime.hpp"
#include "scheduler/scheduler.hpp"

namespace glimmerdash::testing {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Runs scheduler::run on a thread of its own with a clock where each interval second lasts
// kSecond, and times passes from the loop's log lines under kTarget. Loop owns that thread and
// holds the Notify it shares with the desktop state, so wake() here and settings changes made
// elsewhere reach the same waiting loop. Each completed pass is followed by a notification pass.
// The tests count these as rows in notification_observations for a site with a fresh today number.
constexpr std::string_view kTarget = "glimmerdash_lib::scheduler";
// One second of the interval lasts 20 ms here: an interval of 5 is 100 ms.
constexpr milliseconds kSecond{20};

milliseconds between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration_cast<milliseconds>(b - a);
}

// The loop on a thread of its own, stopped and joined on destruction.
class Loop {
 public:
  // notify_ and started_ are declared before thread_, so both are set before the thread starts.
  // The thread keeps its own copy of the shared Notify.
  Loop(Desktop& d, milliseconds first_wait)
      : notify_(d.state.refresh_notify_shared()),
        started_(Clock::now()),
        thread_([&d, n = notify_, first_wait](std::stop_token stop) {
          scheduler::run(d.handle, n, scheduler::Timings{first_wait, kSecond}, stop);
        }) {}
  ~Loop() { stop(); }
  // Stop is requested before the notify, so a loop woken from its wait sees the request. A second
  // call returns early because a joined thread is no longer joinable.
  void stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    notify_->notify_one();
    thread_.join();
  }
  void wake() { notify_->notify_one(); }
  Clock::time_point started() const { return started_; }

 private:
  std::shared_ptr<runtime::Notify> notify_;
  Clock::time_point started_;
  std::jthread thread_;
};

class SchedulerTest : public DesktopTest {
 protected:
  // Passes as the loop reported them: completed, skipped or failed.
  static std::vector<TimedLog::Line> passes(const TimedLog& log) { return log.matching(kTarget, "scheduled refresh"); }
  static std::int64_t observations(AppState& state) {
    return count(state, "SELECT COUNT(*) FROM notification_observations");
  }
  // A site with a fresh today number: every notification pass records one observation of it.
  static void watched_site(AppState& state) {
    auto id = add_site(state, "alpha");
    // Stamped with the real clock, so it stays fresh for the short life of a test.
    put_snapshot(state, id, models::DateRange::today(), 42, std::chrono::system_clock::now());
  }
  static void interval(AppState& state, std::uint64_t secs) {
    change_settings(state, [&](AppSettings& s) { s.refresh_interval_secs = secs; });
  }
};

TEST_F(SchedulerTest, IntervalIsReadAsStoredOr300WhenUnreadable) {
  struct Case {
    const char* what;
    std::function<void(AppState&)> prepare;
    std::int64_t secs;
  };
  const Case cases[] = {
      {"defaults", [](AppState&) {}, 300},
      {"manual", [](AppState& s) { interval(s, 0); }, 0},
      {"stored", [](AppState& s) { interval(s, 600); }, 600},
      {"above the settings bounds", [](AppState& s) { interval(s, 7); }, 7},
      {"unreadable", [](AppState& s) { break_settings(s); }, 300},
  };
  // Each case uses a fresh state in its own folder. refresh_interval returns the stored value as
  // it is, including 0 and 7; only unreadable settings fall back to 300, with one Warn.
  for (const auto& c : cases) {
    TempDir folder;
    auto state = make_state(folder.path());
    ASSERT_TRUE(state);
    c.prepare(*state);
    TimedLog log;
    EXPECT_EQ(scheduler::refresh_interval(*state).count(), c.secs) << c.what;
    auto warned = log.matching(kTarget, "cannot read refresh interval (");
    if (std::string_view(c.what) == "unreadable") {
      ASSERT_EQ(warned.size(), 1u);
      EXPECT_EQ(warned[0].level, log::Level::Warn);
      EXPECT_TRUE(warned[0].message.ends_with("); using 300s")) << warned[0].message;
    } else {
      EXPECT_TRUE(warned.empty()) << c.what;
    }
  }
}

TEST_F(SchedulerTest, FirstPassAfterTheFirstWaitThenOneAfterEachInterval) {
  TimedLog log;
  desktop([&](Desktop& d) {
    watched_site(d.state);
    add_site(d.state, "beta");
    add_site(d.state, "gamma");
    interval(d.state, 5);
    // Interval 5 is 100 ms here, after a first wait of 150 ms.
    Loop loop(d, 150ms);
    ASSERT_TRUE(log.wait_for(kTarget, "scheduled refresh", 3));
    loop.stop();
    auto p = passes(log);
    // Lower bounds only: passes may come late but never early.
    EXPECT_GE(between(loop.started(), p[0].at), 150ms);
    for (std::size_t i = 1; i < p.size(); ++i) EXPECT_GE(between(p[i - 1].at, p[i].at), 100ms) << i;
    // Every site fails (no login can be opened) and the pass still completes.
    for (const auto& line : p) EXPECT_EQ(line.message, "scheduled refresh: 0/3 sites updated, 3 failed");
    // Only alpha has a fresh today number, so each completed pass adds exactly one observation.
    EXPECT_EQ(observations(d.state), static_cast<std::int64_t>(p.size()));
  });
}

TEST_F(SchedulerTest, WithoutSitesThePassCompletesAndTheNotificationPassRuns) {
  TimedLog log;
  desktop([&](Desktop& d) {
    interval(d.state, 0);
    // The notification pass forgets the cooldowns of removed sites.
    sql(d.state, "INSERT INTO notification_state (site_id, kind, last_fired_at) "
                 "VALUES ('gone', 'traffic_spike', '2026-01-01T00:00:00+00:00')");
    Loop loop(d, 10ms);
    ASSERT_TRUE(log.wait_for(kTarget, "auto-refresh is off"));
    loop.stop();
    // No rows are left: the notification pass after the empty pass removed the 'gone' row.
    EXPECT_EQ(count(d.state, "SELECT COUNT(*) FROM notification_state"), 0);
  });
  // Exactly these two lines in this order: one pass, then the loop waits until woken.
  EXPECT_EQ(log.messages(kTarget), (std::vector<std::string>{"scheduled refresh: 0/0 sites updated, 0 failed",
                                                             "auto-refresh is off; waiting for a settings change"}));
  EXPECT_TRUE(log.has(kTarget, "auto-refresh is off; waiting for a settings change", log::Level::Debug));
}

TEST_F(SchedulerTest, ManualIntervalRunsOnePassPerWakeUp) {
  TimedLog log;
  desktop([&](Desktop& d) {
    watched_site(d.state);
    interval(d.state, 0);
    Loop loop(d, 10ms);
    ASSERT_TRUE(log.wait_for(kTarget, "auto-refresh is off", 1));
    // With interval 0 no timer fires, so waiting brings no second pass.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(passes(log).size(), 1u);
    // One wake-up gives exactly one more pass, and its notification pass adds one more
    // observation.
    loop.wake();
    ASSERT_TRUE(log.wait_for(kTarget, "auto-refresh is off", 2));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(passes(log).size(), 2u);
    EXPECT_EQ(observations(d.state), 2);
  });
}

TEST_F(SchedulerTest, WakeUpsDuringTheFirstWaitNeitherShortenItNorAddUp) {
  TimedLog log;
  desktop([&](Desktop& d) {
    interval(d.state, 0);
    Loop loop(d, 300ms);
    // Both wake-ups land during the 300 ms first wait.
    loop.wake();
    loop.wake();
    ASSERT_TRUE(log.wait_for(kTarget, "scheduled refresh", 2));
    auto p = passes(log);
    EXPECT_GE(between(loop.started(), p[0].at), 300ms);
    std::this_thread::sleep_for(300ms);
    // They bring one extra pass after the first, not two, and the first pass still waited the full
    // 300 ms.
    EXPECT_EQ(passes(log).size(), 2u);
  });
}

TEST_F(SchedulerTest, TwoWakeUpsDuringAPassGiveOneMorePass) {
  TimedLog log;
  desktop([&](Desktop& d) {
    interval(d.state, 0);
    // The pass waits for the store while the test holds it.
    std::optional<DbGuard> held;
    // Moving the guard out keeps the store locked until `held` is reset.
    held.emplace(std::move(*d.state.db()));
    Loop loop(d, 20ms);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(passes(log).empty());
    loop.wake();
    // Both wake-ups arrive while the first pass is blocked on the store.
    loop.wake();
    held.reset();
    ASSERT_TRUE(log.wait_for(kTarget, "scheduled refresh", 2));
    std::this_thread::sleep_for(300ms);
    // The two wake-ups merge into one further pass.
    EXPECT_EQ(passes(log).size(), 2u);
  });
}

TEST_F(SchedulerTest, ABusyTurnIsSkippedWithoutNotificationsAndRetriedAfterAFullInterval) {
  TimedLog log;
  desktop([&](Desktop& d) {
    watched_site(d.state);
    interval(d.state, 10);  // 200 ms
    // Holding the sweep lock makes the scheduled turn find a refresh already running.
    auto user_pass = d.state.sweep_lock().try_lock();
    Loop loop(d, 10ms);
    ASSERT_TRUE(log.wait_for(kTarget, "scheduled refresh skipped"));
    auto skipped = passes(log).front();
    EXPECT_EQ(skipped.message, "scheduled refresh skipped: a refresh is already running");
    EXPECT_EQ(skipped.level, log::Level::Info);
    user_pass.release();
    ASSERT_TRUE(log.wait_for(kTarget, "scheduled refresh: "));
    auto done = log.matching(kTarget, "scheduled refresh: ").front();
    // After a skip the loop waits the whole interval, 10 × 20 ms = 200 ms, before it tries again.
    EXPECT_GE(between(skipped.at, done.at), 200ms);
    loop.stop();
    // The skipped turn ran no notification pass, so observations equal completed passes only.
    EXPECT_EQ(observations(d.state), static_cast<std::int64_t>(log.matching(kTarget, "scheduled refresh: ").size()));
  });
}

TEST_F(SchedulerTest, AFailedPassRunsNoNotificationsAndTheWaitFallsBackTo300Seconds) {
  TimedLog log;
  desktop([&](Desktop& d) {
    watched_site(d.state);
    break_settings(d.state);
    Loop loop(d, 10ms);
    ASSERT_TRUE(log.wait_for(kTarget, "cannot read refresh interval"));
    std::this_thread::sleep_for(500ms);  // far less than 300 x 20 ms
    auto p = passes(log);
    // One failed pass at Warn; the fallback wait of 300 s (6 s here) keeps any second pass out of
    // the 500 ms.
    ASSERT_EQ(p.size(), 1u);
    EXPECT_TRUE(p[0].message.starts_with("scheduled refresh failed: ")) << p[0].message;
    EXPECT_EQ(p[0].level, log::Level::Warn);
    EXPECT_EQ(observations(d.state), 0);
  });
  // A failed pass runs no notification pass, so nothing is logged under that target.
  EXPECT_TRUE(log.messages("glimmerdash_lib::notifications").empty());
}

TEST_F(SchedulerTest, ASettingsChangeCarryingTheIntervalEndsTheWait) {
  TimedLog log;
  // Sends update_settings on the GUI thread and waits for its answer.
  auto patch = [](Desktop& d, Json p) {
    std::promise<std::expected<Json, Json>> answer;
    auto f = answer.get_future();
    on_gui(d.app, [&] {
      commands::command_handler(d.handle, "update_settings", {{"patch", p}},
                                [&](std::expected<Json, Json> a) { answer.set_value(a); });
    });
    auto a = f.get();
    EXPECT_TRUE(a.has_value()) << a.error().dump();
  };
  desktop([&](Desktop& d) {
    interval(d.state, 300);  // 6 s
    Loop loop(d, 10ms);
    ASSERT_TRUE(log.wait_for(kTarget, "scheduled refresh", 1));
    patch(d, {{"theme", "dark"}});
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(passes(log).size(), 1u) << "a patch without the interval wakes nothing";
    patch(d, {{"refreshIntervalSecs", 300}});  // unchanged, still a wake-up
    // The 2000 ms limit is far below the 6 s interval, so this pass can only come from the
    // wake-up.
    ASSERT_TRUE(log.wait_for(kTarget, "scheduled refresh", 2, 2000ms));
    patch(d, {{"refreshIntervalSecs", 600}});
    ASSERT_TRUE(log.wait_for(kTarget, "scheduled refresh", 3, 2000ms));
    // The early restart is also logged at Debug.
    EXPECT_TRUE(log.has(kTarget, "refresh cycle restarted early", log::Level::Debug));
  });
}

TEST_F(SchedulerTest, SpawnStartsTheLoopAndReturnsAtOnce) {
  TimedLog log;
  desktop([&](Desktop& d) {
    interval(d.state, 0);  // after its first pass the loop waits for good
    scheduler::spawn(d.handle, scheduler::Timings{50ms, kSecond});
    // Checked right after spawn, before the 50 ms first wait ends, so the start is logged before
    // any pass runs.
    EXPECT_TRUE(log.has(kTarget, "background refresh scheduler started", log::Level::Info));
    EXPECT_TRUE(passes(log).empty());
    ASSERT_TRUE(log.wait_for(kTarget, "auto-refresh is off"));
  });
}

}  // namespace
}  // namespace glimmerdash::testing
