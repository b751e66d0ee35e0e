// Property discovery over real HTTP against the fake Admin API: paging, names
// and domains, failed look-ups, and the ordered window of six look-ups.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <set>
#include <thread>

#include "fake_google.hpp"
#include "providers/ga4/ga4.hpp"

namespace glimmerdash::providers::ga4 {
namespace {

using glimmerdash::testing::Canned;
using glimmerdash::testing::FakeGoogle;
using glimmerdash::testing::GJson;
using glimmerdash::testing::google_error;
using glimmerdash::testing::ok_json;
using models::DiscoveredSite;
using Kind = ProviderError::Kind;
using namespace std::chrono_literals;

// Builds one property summary under accounts/1 and adds displayName only when given, so an absent
// name and a null name can both be tested.
GJson property(std::string resource, std::optional<GJson> display = std::nullopt) {
  GJson p = {{"property", resource}, {"parent", "accounts/1"}};
  if (display) p["displayName"] = *display;
  return p;
}

// Builds one accountSummaries page with one account per inner list. nextPageToken is set only when
// given, so an empty token is still written.
GJson summaries(std::vector<std::vector<GJson>> accounts, std::optional<std::string> next = std::nullopt) {
  GJson list = GJson::array();
  for (auto& props : accounts) list.push_back({{"account", "accounts/1"}, {"propertySummaries", props}});
  GJson page = {{"accountSummaries", list}};
  if (next) page["nextPageToken"] = *next;
  return page;
}

// A web data stream whose defaultUri is the source a domain is taken from.
GJson web_stream(std::string uri) {
  return {{"name", "s"}, {"type", "WEB_DATA_STREAM"}, {"webStreamData", {{"defaultUri", uri}, {"measurementId", "G-1"}}}};
}

// Each test starts with an empty token cache and the fake's settings, with one renewal to at-d
// queued. TearDown restores the built-in settings and clears the cache so no token carries into
// other tests.
class Ga4Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_token_cache_for_tests();
    set_google_settings_for_tests(google.settings());
    google.set_renewals({ok_json({{"access_token", "at-d"}, {"expires_in", 3600}})});
    client = glimmerdash::testing::google_test_client();
    ASSERT_TRUE(client);
  }
  void TearDown() override {
    set_google_settings_for_tests(built_in_google_settings());
    reset_token_cache_for_tests();
  }
  std::expected<Discovery, ProviderError> discover() { return Ga4Provider().discover_sites(*client, creds); }

  models::ProviderCredentials creds{{{"refresh_token", "rt"}}};
  FakeGoogle google;
  std::shared_ptr<http::HttpClient> client;
};

TEST(DomainOf, Table) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://www.shop.example/shop?x=1", "shop.example"},
      {"http://shop.example:8080/", "shop.example:8080"},
      {"shop.example", "shop.example"},
      {"  https://shop.example/  ", "shop.example"},
      {"https://http://shop.example", "shop.example"},
      {"https://https://shop.example", "shop.example"},
      {"www.www.shop.example", "shop.example"},
      {"shop.example?x=1", "shop.example?x=1"},
      {"https://", std::nullopt},
      {"https:///", std::nullopt},
      {"", std::nullopt},
      {"www.", std::nullopt},
      {"HTTPS://shop.example", "HTTPS:"},
      {"https://Shop.Example/", "Shop.Example"},
  };
  for (const auto& [uri, expected] : cases) EXPECT_EQ(domain_of(uri), expected) << "'" << uri << "'";
}

// The second listing page is requested with the first page's token, URL-encoded. The id is the
// text after properties/, or the whole resource without that prefix. The name is the trimmed
// displayName, else "GA4 property" plus the id. The domain comes from the first web stream that
// yields one, else the name. A property listed twice is kept and looked up twice.
TEST_F(Ga4Discovery, PagesNamesAndDomains) {
  google.account_summaries = [](const std::string& token) {
    if (token.empty())
      return ok_json(summaries({{property("properties/111", "  Shop  "), property("properties/222", GJson(nullptr))},
                                {property("333", "   ")}},
                               "page/2+token"));
    return ok_json(summaries({{property("properties/", "Empty id"), property("properties/111", "Shop")}}, ""));
  };
  google.data_streams = [](const std::string& id) {
    if (id == "111")
      return ok_json({{"dataStreams", {GJson{{"name", "app"}, {"type", "ANDROID_APP_DATA_STREAM"}},
                                       GJson{{"webStreamData", nullptr}}, web_stream("https://www.shop.example/")}},
                      {"nextPageToken", "ignored"}});
    if (id == "222") return ok_json({{"dataStreams", {web_stream("https://"), web_stream("http://blog.example/x")}}});
    return ok_json({{"dataStreams", {GJson{{"webStreamData", {{"defaultUri", nullptr}}}}}}});
  };
  auto found = discover();
  ASSERT_TRUE(found) << found.error().debug();
  std::vector<DiscoveredSite> expected = {{"111", "Shop", "shop.example"},
                                          {"222", "GA4 property 222", "blog.example"},
                                          {"333", "GA4 property 333", "GA4 property 333"},
                                          {"", "Empty id", "Empty id"},
                                          {"111", "Shop", "shop.example"}};
  EXPECT_EQ(found->sites, expected);
  EXPECT_TRUE(found->extra_fields.empty());

  auto pages = google.requests("/accountSummaries");
  ASSERT_EQ(pages.size(), 2u);
  // Listing pages ask for 200 summaries and stream look-ups for 50.
  EXPECT_EQ(pages[0].raw_query, "pageSize=200");
  EXPECT_EQ(pages[1].raw_query, "pageSize=200&pageToken=page%2F2%2Btoken");
  EXPECT_EQ(pages[0].header("Authorization"), "Bearer at-d");
  auto streams = google.requests("/dataStreams");
  ASSERT_EQ(streams.size(), 5u);
  EXPECT_EQ(streams[0].raw_query, "pageSize=50");
  EXPECT_EQ(streams[0].header("Authorization"), "Bearer at-d");
  std::multiset<std::string> paths;
  for (auto& r : streams) paths.insert(r.path);
  // Two requests for 111 come from its two listings, since the streams' nextPageToken is not
  // followed.
  EXPECT_EQ(paths.count("/v1beta/properties/111/dataStreams"), 2u);
  // One token renewal serves all seven requests.
  EXPECT_EQ(google.requests("/token").size(), 1u);
}

// An empty page, an account with no property list, and an empty list with a null token each end
// the listing after one request with no sites.
TEST_F(Ga4Discovery, EmptyAccountsNeedNoStreamLookups) {
  for (GJson page : {GJson::object(), GJson{{"accountSummaries", GJson::array({GJson{{"account", "a"}}})}},
                     GJson{{"accountSummaries", GJson::array()}, {"nextPageToken", nullptr}}}) {
    google.server().clear();
    google.account_summaries = [page](const std::string&) { return ok_json(page); };
    auto found = discover();
    ASSERT_TRUE(found) << page.dump();
    EXPECT_TRUE(found->sites.empty());
    EXPECT_EQ(google.requests("/accountSummaries").size(), 1u);
    EXPECT_TRUE(google.requests("/dataStreams").empty());
  }
}

// A stream look-up that is denied, fails on the server, finds nothing or returns non-JSON keeps
// the property, with its display name as the domain, and discovery still succeeds.
TEST_F(Ga4Discovery, FailedLookupsKeepThePropertyWithItsNameAsDomain) {
  google.account_summaries = [](const std::string&) {
    return ok_json(summaries({{property("properties/1", "Forbidden"), property("properties/2", "Broken"),
                               property("properties/3", "Gone"), property("properties/4", "Odd")}}));
  };
  google.data_streams = [](const std::string& id) {
    if (id == "1") return google_error(403, "PERMISSION_DENIED", "no");
    if (id == "2") return Canned{500, "oops", "text/plain"};
    if (id == "3") return Canned{404, "{}"};
    return Canned{200, "<html>not json</html>", "text/html"};
  };
  auto found = discover();
  ASSERT_TRUE(found) << found.error().debug();
  std::vector<DiscoveredSite> expected = {
      {"1", "Forbidden", "Forbidden"}, {"2", "Broken", "Broken"}, {"3", "Gone", "Gone"}, {"4", "Odd", "Odd"}};
  EXPECT_EQ(found->sites, expected);
  std::size_t broken = 0;
  for (auto& r : google.requests("/dataStreams")) broken += r.path == "/v1beta/properties/2/dataStreams";
  EXPECT_EQ(broken, 3u) << "a 500 is retried before the look-up gives up";
}

// Each failure of the listing itself fails discovery before any stream look-up. A summary without
// property, a null accountSummaries and a repeated one are InvalidResponse. An Admin API not yet
// used in the project is PlanRequired, and a 401 is Unauthorized.
TEST_F(Ga4Discovery, ListingFailuresFailDiscovery) {
  struct Case {
    Canned answer;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {Canned{200, R"({"accountSummaries":[{"propertySummaries":[{"displayName":"no id"}]}]})"}, Kind::InvalidResponse},
      {Canned{200, R"({"accountSummaries":null})"}, Kind::InvalidResponse},
      {Canned{200, R"({"accountSummaries":[],"accountSummaries":[]})"}, Kind::InvalidResponse},
      {google_error(403, "PERMISSION_DENIED", "Google Analytics Admin API has not been used in project 9"),
       Kind::PlanRequired},
      {Canned{401, "unauthorized", "text/plain"}, Kind::Unauthorized},
  };
  for (const auto& c : cases) {
    google.server().clear();
    google.account_summaries = [&c](const std::string&) { return c.answer; };
    auto found = discover();
    ASSERT_FALSE(found) << c.answer.body;
    EXPECT_EQ(found.error().kind, c.kind) << c.answer.body;
    EXPECT_TRUE(google.requests("/dataStreams").empty());
  }
}

// Keys the reader does not take (account, parent, kind) may repeat, but a repeated property, which
// it does take, makes the page unreadable.
TEST_F(Ga4Discovery, KeysTheRecordsDoNotListMayRepeat) {
  google.account_summaries = [](const std::string&) {
    return Canned{200, R"({"accountSummaries":[{"account":"accounts/1","account":"accounts/2",)"
                       R"("propertySummaries":[{"property":"properties/7","parent":"a","parent":"b",)"
                       R"("displayName":"Shop"}]}],"kind":"x","kind":"y"})"};
  };
  auto found = discover();
  ASSERT_TRUE(found) << found.error().debug();
  ASSERT_EQ(found->sites.size(), 1u);
  EXPECT_EQ(found->sites[0].provider_site_id, "7");
  EXPECT_EQ(found->sites[0].name, "Shop");

  // A listed key given twice still makes the page unreadable.
  google.account_summaries = [](const std::string&) {
    return Canned{200, R"({"accountSummaries":[{"propertySummaries":[{"property":"properties/7",)"
                       R"("property":"properties/8"}]}]})"};
  };
  auto twice = discover();
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().kind, Kind::InvalidResponse);
}

// Sites from the first page are dropped when a later page fails, and the Google error message
// becomes the InvalidResponse text.
TEST_F(Ga4Discovery, ASecondPageFailureDiscardsTheFirst) {
  google.account_summaries = [](const std::string& token) {
    if (token.empty()) return ok_json(summaries({{property("properties/1")}}, "next"));
    return Canned{400, R"({"error":{"message":"Invalid page token.","status":"INVALID_ARGUMENT"}})"};
  };
  auto found = discover();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), ProviderError::invalid_response("Invalid page token."));
}

// A next token equal to the one just sent ends the listing after the second request with
// InvalidResponse, and no look-ups run.
TEST_F(Ga4Discovery, ARepeatedPageTokenEndsTheListing) {
  google.account_summaries = [](const std::string& token) {
    // Hands back the token it was sent: would page for ever.
    return ok_json(summaries({{property("properties/1")}}, token.empty() ? "a" : token));
  };
  auto found = discover();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind, Kind::InvalidResponse);
  EXPECT_EQ(google.requests("/accountSummaries").size(), 2u);
  EXPECT_TRUE(google.requests("/dataStreams").empty());
}

// With the settings from google.settings(false), discovery fails as PlanRequired and no request of
// any kind reaches the fake, not even for the token.
TEST_F(Ga4Discovery, TokenFailureSendsNothingToTheAdminApi) {
  set_google_settings_for_tests(google.settings(false));
  auto found = discover();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind, Kind::PlanRequired);
  EXPECT_TRUE(google.requests().empty());
}

// Twenty look-ups run at most six at a time and start in list order. Property 1 is held while 2 to
// 6 finish, and the seventh must not start until 1 is released, so the window moves only past
// finished look-ups at its front. Results still come back in list order.
TEST_F(Ga4Discovery, WindowOfSixInListOrder) {
  constexpr int kProperties = 20;
  std::mutex m;
  std::condition_variable cv;
  bool release_first = false;
  int in_flight = 0, max_in_flight = 0;
  std::vector<int> started, finished;
  google.account_summaries = [](const std::string&) {
    std::vector<GJson> props;
    for (int i = 1; i <= kProperties; ++i) props.push_back(property("properties/" + std::to_string(i), "P" + std::to_string(i)));
    return ok_json(summaries({props}));
  };
  google.data_streams = [&](const std::string& id) {
    int n = std::stoi(id);
    {
      std::unique_lock lock(m);
      started.push_back(n);
      max_in_flight = std::max(max_in_flight, ++in_flight);
      cv.notify_all();
      // Property 1 waits for release_first, with a ten-second cap so a stuck run still ends.
      if (n == 1) cv.wait_for(lock, 10s, [&] { return release_first; });
    }
    // Later properties answer sooner: the lookups finish out of order.
    std::this_thread::sleep_for(std::chrono::milliseconds(n == 1 ? 0 : (kProperties - n) * 2));
    std::lock_guard lock(m);
    --in_flight;
    finished.push_back(n);
    cv.notify_all();
    return ok_json({{"dataStreams", {web_stream("https://site" + id + ".example/")}}});
  };

  // Starts as an error so that a runner that never assigns shows up as a failure.
  std::expected<Discovery, ProviderError> found = std::unexpected(ProviderError::transport("not run"));
  std::thread runner([&] { found = discover(); });
  {
    std::unique_lock lock(m);
    // Five finished look-ups while 1 is held can only be 2 to 6.
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return finished.size() == 5; }));
  }
  // The pause gives a wrongly started seventh look-up time to appear in started.
  std::this_thread::sleep_for(150ms);
  {
    std::lock_guard lock(m);
    // Properties 2 to 6 are done, but 1 has not been taken: the seventh must wait.
    std::set<int> s(started.begin(), started.end());
    EXPECT_EQ(s, (std::set<int>{1, 2, 3, 4, 5, 6}));
    release_first = true;
  }
  cv.notify_all();
  runner.join();
  ASSERT_TRUE(found) << found.error().debug();
  ASSERT_EQ(found->sites.size(), static_cast<std::size_t>(kProperties));
  for (int i = 0; i < kProperties; ++i) {
    EXPECT_EQ(found->sites[i].provider_site_id, std::to_string(i + 1));
    EXPECT_EQ(found->sites[i].domain, "site" + std::to_string(i + 1) + ".example");
  }
  EXPECT_LE(max_in_flight, 6);
  // At least two at once shows the look-ups overlap rather than run one after another.
  EXPECT_GE(max_in_flight, 2) << "look-ups run side by side";
  EXPECT_EQ(started.size(), static_cast<std::size_t>(kProperties));
}

}  // namespace
}  // namespace glimmerdash::providers::ga4
