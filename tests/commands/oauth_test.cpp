// The sign-in commands end to end: begin_oauth with an opener that plays the
// browser against the fake Google, the stored login, then discovery, adding a
// site and refreshing it through the dispatcher; and the commands' errors.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "commands/fixture.hpp"
#include "commands/oauth.hpp"
#include "commands/credentials.hpp"
#include "oauth/browser.hpp"
#include "providers/ga4/fake_google.hpp"
#include "providers/ga4/settings.hpp"
#include "providers/ga4/token.hpp"

namespace glimmerdash::commands::oauth {
namespace {

namespace ga4 = providers::ga4;
namespace signin = ::glimmerdash::oauth;
using glimmerdash::testing::FakeGoogle;
using glimmerdash::testing::GJson;
using glimmerdash::testing::ok_json;
using glimmerdash::testing::report_json;
using glimmerdash::testing::browser_get;
using glimmerdash::testing::port_of;
using glimmerdash::testing::query_map;

// The desktop handle, whose opener is the test's browser.
class BrowserHandle : public glimmerdash::testing::RecordingHandle {
 public:
  using RecordingHandle::RecordingHandle;
  // With a browser set, the URL goes to it and is not recorded, so urls() stays empty.
  std::expected<void, std::string> open_url(std::string_view url) override {
    if (browser) return browser(url);
    return RecordingHandle::open_url(url);
  }
  std::function<std::expected<void, std::string>(std::string_view)> browser;
};

class SignInCommands : public ::testing::Test {
 protected:
  // Members are built in declaration order: google, dir, then handle with its data folder inside
  // dir.
  SignInCommands() : handle(dir.path() / "data") {}
  // The token cache and Google settings are process-wide, so each test starts with an empty cache
  // pointed at the fake; TearDown restores the built-in settings.
  void SetUp() override {
    ga4::reset_token_cache_for_tests();
    ga4::set_google_settings_for_tests(google.settings());
    grant_every_sign_in();
  }
  // The fake consent screen grants every sign-in, and the tab follows the redirect.
  void grant_every_sign_in() {
    // Reads the opened authorization URL's query: the grant binds code-1 to its code_challenge and
    // redirect_uri, then a thread acts as the tab by requesting the local redirect port with the
    // same code and state.
    handle.browser = [this](std::string_view url) -> std::expected<void, std::string> {
      auto q = query_map(url);
      google.grant("code-1", q["code_challenge"], q["redirect_uri"],
                   {{"access_token", "ya29.signin"}, {"expires_in", 3599}, {"refresh_token", "1//stored-rt"}});
      // Port and state are captured by value, since the lambda's locals are gone when the thread
      // runs.
      tab = std::thread([port = port_of(q["redirect_uri"]), st = q["state"]] {
        browser_get(port, "/?code=code-1&state=" + st + "&scope=x");
      });
      return {};
    };
  }
  void TearDown() override {
    // Joins the tab thread if the test did not, so no thread outlives the fixture.
    if (tab.joinable()) tab.join();
    ga4::set_google_settings_for_tests(ga4::built_in_google_settings());
    ga4::reset_token_cache_for_tests();
  }
  glimmerdash::testing::Answer call(std::string_view command, const GJson& args = GJson::object()) {
    return glimmerdash::testing::invoke(handle, command, args);
  }

  FakeGoogle google;  // outlives the handle's HTTP client
  glimmerdash::testing::TempDir dir;
  BrowserHandle handle;
  std::thread tab;
};

TEST_F(SignInCommands, SignInDiscoverAddAndRefresh) {
  // A label of only spaces yields the provider's default label, checked below.
  auto ref = begin_oauth(handle, handle.state(), models::Provider::Ga4, std::string("   "));
  ASSERT_TRUE(ref) << ref.error().debug();
  // Joined so the tab's request has finished before the store is read.
  tab.join();

  auto accounts = credentials::list_credentials(handle.state());
  ASSERT_TRUE(accounts);
  ASSERT_EQ(accounts->size(), 1u);
  EXPECT_EQ((*accounts)[0].ref, *ref);
  EXPECT_EQ((*accounts)[0].provider, models::Provider::Ga4);
  EXPECT_EQ((*accounts)[0].label, "Google Analytics 4");
  {
    auto db = handle.state().db();
    ASSERT_TRUE(db);
    auto fields = handle.state().vault().get(*db, *ref);
    ASSERT_TRUE(fields);
    // Only the refresh token is kept; the access token from the exchange is not stored.
    EXPECT_EQ(fields->fields(), (std::map<std::string, std::string>{{"refresh_token", "1//stored-rt"}}));
  }

  google.account_summaries = [](const std::string&) {
    return ok_json({{"accountSummaries",
                     {{{"account", "accounts/1"},
                       {"propertySummaries", {{{"property", "properties/424242"}, {"displayName", "Shop"}}}}}}}});
  };
  google.data_streams = [](const std::string&) {
    return ok_json({{"dataStreams", {{{"webStreamData", {{"defaultUri", "https://www.shop.example/"}}}}}}});
  };
  auto found = call("discover_provider_sites", {{"provider", "ga4"}, {"credentialRef", *ref}});
  ASSERT_TRUE(found) << found.error().dump();
  EXPECT_EQ(found->dump(), R"([{"providerSiteId":"424242","name":"Shop","domain":"shop.example"}])");

  auto site = call("add_site", {{"input",
                                 {{"provider", "ga4"},
                                  {"providerSiteId", "424242"},
                                  {"name", "Shop"},
                                  {"domain", "shop.example"},
                                  {"credentials", *ref},
                                  {"isFavorite", false}}}});
  ASSERT_TRUE(site) << site.error().dump();

  // Requests with dimensions get a dated series row, the rest one totals row; both carry 40 as
  // their first metric, the visitorsToday checked below.
  google.batch = [](const std::string&, const GJson& body) {
    GJson reports = GJson::array();
    for (const auto& req : body["requests"])
      reports.push_back(req.contains("dimensions") ? report_json({{{"20240105"}, {"40", "90"}}})
                                                   : report_json({{{}, {"40", "90", "0.5", "12"}}}));
    return ok_json({{"reports", reports}});
  };
  // The realtime report gives the 3 visitors online.
  google.realtime = [](const std::string&) { return ok_json(report_json({{{}, {"3"}}})); };
  auto row = call("refresh_site", {{"siteId", (*site)["id"]}});
  ASSERT_TRUE(row) << row.error().dump();
  EXPECT_EQ((*row)["visitorsOnline"], 3);
  EXPECT_EQ((*row)["visitorsToday"], 40);

  // The stored refresh token was renewed once and its access token served every request.
  auto renewals = google.requests("/token");
  ASSERT_EQ(renewals.size(), 2u);  // the code exchange, then one renewal
  // The stored refresh token is sent URL-encoded, each / as %2F.
  EXPECT_NE(renewals[1].body.find("grant_type=refresh_token&refresh_token=1%2F%2Fstored-rt"), std::string::npos);
  // Not the exchange's ya29.signin, so the sign-in's own access token is never used for data.
  for (const auto& r : google.requests("/v1beta/")) EXPECT_EQ(r.header("Authorization"), "Bearer at-default") << r.path;
  EXPECT_GE(google.requests(":batchRunReports").size(), 3u);
}

TEST_F(SignInCommands, LabelIsKept) {
  // Surrounding spaces are trimmed from the label.
  auto ref = begin_oauth(handle, handle.state(), models::Provider::Ga4, std::string("  Work account "));
  ASSERT_TRUE(ref) << ref.error().debug();
  auto accounts = credentials::list_credentials(handle.state());
  ASSERT_TRUE(accounts && accounts->size() == 1u);
  EXPECT_EQ((*accounts)[0].label, "Work account");
}

TEST_F(SignInCommands, OtherProvidersAreRefusedWithoutTouchingTheRegistry) {
  // A flow left running, to show that the refusals below do not end it.
  auto running = signin::start_flow(handle.state().flows());
  ASSERT_TRUE(running);
  auto clicky = begin_oauth(handle, handle.state(), models::Provider::Clicky, std::nullopt);
  ASSERT_FALSE(clicky);
  EXPECT_EQ(clicky.error().to_json().dump(),
            R"({"kind":"invalid_input","message":"clicky is not connected by signing in; it takes credentials you enter."})");
  auto fathom = begin_oauth(handle, handle.state(), models::Provider::Fathom, std::nullopt);
  ASSERT_FALSE(fathom);
  EXPECT_EQ(fathom.error().kind_text(), "provider");
  // wait_for with zero time answers false while the flow has not been finished.
  EXPECT_FALSE((*running)->wait_for(std::chrono::milliseconds(0))) << "the running sign-in goes on";
}

TEST_F(SignInCommands, WithoutClientTheRunningSignInIsEndedAndNothingOpens) {
  ga4::set_google_settings_for_tests(google.settings(false));
  auto running = signin::start_flow(handle.state().flows());
  ASSERT_TRUE(running);
  bool opened = false;
  handle.browser = [&](std::string_view) -> std::expected<void, std::string> {
    opened = true;
    return {};
  };
  // Fails as not configured before opening anything, and ends the flow already running.
  auto r = begin_oauth(handle, handle.state(), models::Provider::Ga4, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind_text(), "invalid_input");
  EXPECT_EQ(r.error().message(), signin::OauthError::not_configured().message());
  EXPECT_FALSE(opened);
  EXPECT_TRUE((*running)->wait_for(std::chrono::milliseconds(0)));
  // The registry is empty again: a cancel finds nothing to signal.
  auto again = signin::start_flow(handle.state().flows());
  ASSERT_TRUE(again);
  signin::finish_flow(handle.state().flows(), *again);
  EXPECT_TRUE(cancel_oauth(handle.state()));
  EXPECT_FALSE((*again)->wait_for(std::chrono::milliseconds(0)));
}

TEST_F(SignInCommands, CancelEndsAWaitingSignIn) {
  std::promise<void> opened;
  handle.browser = [&](std::string_view) -> std::expected<void, std::string> {
    opened.set_value();
    return {};
  };
  // begin_oauth blocks until the redirect, a cancel or an error, so it runs on another thread.
  auto waiting = std::async(std::launch::async,
                            [this] { return begin_oauth(handle, handle.state(), models::Provider::Ga4, std::nullopt); });
  // Once the opener was called, the flow is waiting for its redirect and a cancel can reach it.
  opened.get_future().wait();
  EXPECT_TRUE(cancel_oauth(handle.state()));
  auto r = waiting.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_json().dump(),
            R"({"kind":"invalid_input","message":"Sign-in was cancelled. Start it again when you are ready."})");
  auto accounts = credentials::list_credentials(handle.state());
  ASSERT_TRUE(accounts);
  EXPECT_TRUE(accounts->empty());
  EXPECT_TRUE(cancel_oauth(handle.state())) << "nothing running";
}

TEST_F(SignInCommands, BrowserAndExchangeFailuresStoreNothing) {
  handle.browser = [](std::string_view) -> std::expected<void, std::string> { return std::unexpected("no browser"); };
  auto r = begin_oauth(handle, handle.state(), models::Provider::Ga4, std::nullopt);
  ASSERT_FALSE(r);
  // The test expects the same text as browser(""), so the opener's own message does not change it.
  EXPECT_EQ(r.error().message(), signin::OauthError::browser("").message());

  // Restores the granting browser replaced at the start of this test.
  grant_every_sign_in();
  // The exchange answers without refresh_token, which begin_oauth must refuse.
  google.set_exchange_answer(glimmerdash::testing::Canned{200, R"({"access_token":"a"})"});
  auto no_refresh = begin_oauth(handle, handle.state(), models::Provider::Ga4, std::nullopt);
  ASSERT_FALSE(no_refresh);
  EXPECT_EQ(no_refresh.error().message(), signin::no_refresh_token_text());
  auto accounts = credentials::list_credentials(handle.state());
  ASSERT_TRUE(accounts);
  EXPECT_TRUE(accounts->empty());
}

TEST_F(SignInCommands, PoisonedRegistry) {
  // Once poisoned, the flow registry makes both begin_oauth and cancel_oauth fail with the
  // local_port message and kind invalid_input.
  handle.state().flows().mark_poisoned();
  auto r = begin_oauth(handle, handle.state(), models::Provider::Ga4, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), signin::OauthError::local_port("").message());
  auto c = cancel_oauth(handle.state());
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind_text(), "invalid_input");
  EXPECT_EQ(c.error().message(), signin::OauthError::local_port("").message());
}

}  // namespace
}  // namespace glimmerdash::commands::oauth
