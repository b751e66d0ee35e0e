// The dispatcher: name matching, argument errors in table order, answers once,
// inline versus task bodies.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "commands/dispatch.hpp"
#include "fixture.hpp"

namespace glimmerdash::testing {
namespace {

using DispatchTest = CommandsTest;

TEST_F(DispatchTest, NamesMatchByteForByte) {
  // Matching is exact: a case change, surrounding space, a hyphen, the empty name and a missing
  // underscore all fail with "Command <name> not found". 26 commands are registered.
  for (const char* name : {"Get_settings", "get_settings ", " get_settings", "get-settings", "", "getsettings"}) {
    auto a = call(name);
    ASSERT_FALSE(a.has_value()) << name;
    EXPECT_EQ(a.error(), Json(std::string("Command ") + name + " not found"));
  }
  EXPECT_EQ(commands::command_names().size(), 26u);
  // The 14-byte string holds a NUL after "get_settings". Matching must use the whole length rather
  // than stop at the NUL, and the error echoes every byte.
  std::string with_nul("get_settings\0x", 14);
  EXPECT_EQ(call(with_nul).error(), Json("Command " + with_nul + " not found"));
}

TEST_F(DispatchTest, ArgumentErrors) {
  // Each case gives the whole error string: key, command, then the reader's reason. 4294967296 is
  // 2^32, one past the largest u32 of 4294967295, so it fails like -1 does. An array input is read
  // as a struct by position: 3 or 2 elements against the 6 or 4 expected.
  struct Case {
    const char* command;
    Json args;
    std::string expected;
  } cases[] = {
      {"update_settings", Json::object(),
       "invalid args `patch` for command `update_settings`: command update_settings missing required key patch"},
      {"delete_site", {{"id", 5}},
       "invalid args `id` for command `delete_site`: invalid type: integer `5`, expected a string"},
      {"fetch_snapshot", {{"siteId", "s"}, {"range", "last week"}},
       "invalid args `range` for command `fetch_snapshot`: Unknown date range 'last week'."},
      {"fetch_snapshot", {{"siteId", "s"}, {"range", 7}},
       "invalid args `range` for command `fetch_snapshot`: invalid type: integer `7`, expected a string"},
      // Arguments are read in table order: the first bad one is named.
      {"fetch_snapshot", {{"range", "nope"}},
       "invalid args `siteId` for command `fetch_snapshot`: command fetch_snapshot missing required key siteId"},
      {"set_site_favorite", {{"id", "x"}, {"favorite", "yes"}},
       "invalid args `favorite` for command `set_site_favorite`: invalid type: string \"yes\", expected a boolean"},
      {"fetch_report", {{"siteId", "s"}, {"reportId", "pages"}, {"range", "7d"}, {"page", -1}},
       "invalid args `page` for command `fetch_report`: invalid value: integer `-1`, expected u32"},
      {"fetch_report", {{"siteId", "s"}, {"reportId", "pages"}, {"range", "7d"}, {"page", 4294967296ull}},
       "invalid args `page` for command `fetch_report`: invalid value: integer `4294967296`, expected u32"},
      {"add_site", {{"input", {{"provider", "clicky"}, {"providerSiteId", "1"}, {"name", "n"}, {"domain", "d"},
                               {"credentials", "c"}, {"isFavorite", nullptr}}}},
       "invalid args `input` for command `add_site`: invalid type: null, expected a boolean"},
      {"add_site", {{"input", {{"provider", "clicky"}, {"name", "n"}}}},
       "invalid args `input` for command `add_site`: missing field `providerSiteId`"},
      {"add_site", {{"input", Json::array({"clicky", "1", "n"})}},
       "invalid args `input` for command `add_site`: invalid length 3, expected struct NewSiteInput with 6 elements"},
      {"update_site", {{"id", "x"}, {"patch", Json::array({nullptr, nullptr})}},
       "invalid args `patch` for command `update_site`: invalid length 2, expected struct SitePatch with 4 elements"},
  };
  for (const auto& c : cases) {
    auto a = call(c.command, c.args);
    ASSERT_FALSE(a.has_value()) << c.command << " " << c.args.dump();
    EXPECT_EQ(a.error(), Json(c.expected)) << c.args.dump();
  }
  // Shapes whose reason is the reader's own text: still a plain string naming key and command.
  struct Prefix {
    const char* command;
    Json args;
    std::string prefix;
  } prefixes[] = {
      {"store_credential", {{"provider", "Clicky"}, {"secrets", Json::object()}},
       "invalid args `provider` for command `store_credential`: "},
      {"store_credential", {{"provider", "clicky"}, {"secrets", {{"sitekey", 5}}}},
       "invalid args `secrets` for command `store_credential`: "},
      {"update_settings", {{"patch", {{"refreshConcurrency", "4"}}}},
       "invalid args `patch` for command `update_settings`: "},
  };
  for (const auto& p : prefixes) {
    auto a = call(p.command, p.args);
    ASSERT_FALSE(a.has_value());
    ASSERT_TRUE(a.error().is_string()) << a.error().dump();
    // rfind with start position 0 can only match at index 0, which makes it a starts-with test.
    EXPECT_EQ(a.error().get<std::string>().rfind(p.prefix, 0), 0u) << a.error().dump();
  }
  // None of the failed store_credential calls stored anything.
  EXPECT_TRUE(ok("list_credentials").empty());
}

TEST_F(DispatchTest, BytesPayloadFailsEveryArgument) {
  // With a bytes payload, the first argument the command reads fails, with a message naming its
  // key.
  auto bytes = Json::binary({1, 2, 3});
  EXPECT_EQ(call("delete_site", bytes).error(),
            Json("invalid args `id` for command `delete_site`: command delete_site expected a value for key id but "
                 "the IPC call used a bytes payload"));
  // A command without arguments does not read the payload at all.
  EXPECT_TRUE(call("get_settings", bytes).has_value());
}

TEST_F(DispatchTest, ExtraMembersAreIgnoredAndOptionalNullIsAbsent) {
  // The extra member is ignored, and a null label is treated like an absent one, so both
  // credentials fall back to "Plausible".
  auto ref = login("plausible", {{"api_key", "k"}, {"site_id", "a.example"}}, std::nullopt);
  Json with_null{{"provider", "plausible"}, {"secrets", {{"api_key", "k"}}}, {"label", nullptr}, {"extra", 1}};
  ok("store_credential", with_null);
  auto listed = ok("list_credentials");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["ref"], ref);
  EXPECT_EQ(listed[0]["label"], "Plausible");
  EXPECT_EQ(listed[1]["label"], "Plausible");
}

TEST_F(DispatchTest, ListProvidersOffersThree) {
  // The order is fixed as clicky, umami, matomo. Plausible, which these tests store credentials
  // for, is not among the three.
  auto list = ok("list_providers");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], "clicky");
  EXPECT_EQ(list[1]["id"], "umami");
  EXPECT_EQ(list[2]["id"], "matomo");
}

TEST_F(DispatchTest, SignInCommands) {
  // Cancelling with no sign-in running is a no-op that answers null. With one running, it signals
  // that flow, so wait_for(0) returns true at once.
  EXPECT_EQ(ok("cancel_oauth"), Json(nullptr));
  auto running = state().flows().start();
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(ok("cancel_oauth"), Json(nullptr));
  EXPECT_TRUE((*running)->wait_for(std::chrono::milliseconds(0)));  // the running sign-in was told to stop
  // Once poisoned, both cancel and begin fail as invalid_input for a known provider, while fathom
  // still reports kind provider.
  state().flows().mark_poisoned();
  EXPECT_EQ(err("cancel_oauth")["kind"], "invalid_input");
  EXPECT_EQ(err("begin_oauth", {{"provider", "clicky"}})["kind"], "invalid_input");
  EXPECT_EQ(err("begin_oauth", {{"provider", "fathom"}})["kind"], "provider");
}

TEST_F(DispatchTest, InlineAnswersBeforeReturningTasksLater) {
  // An inline command answers on the calling thread before the handler returns.
  bool answered = false;
  std::thread::id where;
  // The callback has already run when command_handler returns, on this same thread.
  commands::command_handler(handle, "get_settings", Json::object(), [&](Answer a) {
    answered = a.has_value();
    where = std::this_thread::get_id();
  });
  EXPECT_TRUE(answered);
  EXPECT_EQ(where, std::this_thread::get_id());

  // A task answers from a worker; an inline command invoked after it can answer first.
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> order;
  std::atomic<int> answers{0};
  // A stalled refresh pass holds the task open: take the sweep lock first.
  auto guard = state().sweep_lock().try_lock();
  commands::command_handler(handle, "refresh_all_sites", Json::object(), [&](Answer) {
    std::lock_guard lock(m);
    order.push_back("refresh");
    ++answers;
    cv.notify_all();
  });
  commands::command_handler(handle, "get_settings", Json::object(), [&](Answer) {
    std::lock_guard lock(m);
    order.push_back("settings");
    ++answers;
  });
  {
    std::lock_guard lock(m);
    // While the lock is held, only the inline settings answer has arrived.
    ASSERT_EQ(order, std::vector<std::string>{"settings"});
  }
  // Releasing the guard lets the refresh task finish. The 10-second bound keeps a hung task from
  // stalling the suite.
  guard.release();
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return order.size() == 2; }));
  EXPECT_EQ(order.back(), "refresh");
  EXPECT_EQ(answers.load(), 2);
}

TEST_F(DispatchTest, BrokenStoreLockIsAnInternalError) {
  // A poisoned store lock maps to kind internal for commands that need the store.
  state().poison_db_lock();
  auto e = err("get_settings");
  EXPECT_EQ(e["kind"], "internal");
  EXPECT_EQ(err("list_sites")["kind"], "internal");
}

}  // namespace
}  // namespace glimmerdash::testing
