// The Umami connector over real HTTP against the fake Umami service.
#include <gtest/gtest.h>

#include "fake_umami.hpp"
#include "providers/umami/umami.hpp"
#include "tz_guard.hpp"

namespace glimmerdash::providers::umami {
namespace {

using glimmerdash::testing::at;
using glimmerdash::testing::FakeUmami;
using glimmerdash::testing::LogLines;
using glimmerdash::testing::ms;
using glimmerdash::testing::RecordedRequest;
using glimmerdash::testing::Reply;
using glimmerdash::testing::TzGuard;
using Kind = ProviderError::Kind;

// A single client is created on first use and shared by every test here; value() throws if
// creation fails.
std::shared_ptr<http::HttpClient> client() {
  static auto c = http::HttpClient::create().value();
  return c;
}

// The address is padded with spaces and already ends in "/api/", so the connector's normalisation
// must bring it back to the fake's "/api" root.
models::ProviderCredentials self_hosted(FakeUmami& fake, std::string username = "admin",
                                        std::string password = "secret") {
  return models::ProviderCredentials(
      {{"base_url", " " + fake.root() + "/api/ "}, {"username", username}, {"password", password}});
}

models::AnalyticsSite site(std::string id = "local-7", std::string website = "w-1") {
  models::AnalyticsSite s;
  s.id = std::move(id);
  s.provider = models::Provider::Umami;
  s.provider_site_id = std::move(website);
  return s;
}

// Each request becomes "METHOD path" plus "?query" when there is one, matching the raw query text
// as sent.
std::vector<std::string> paths(const std::vector<RecordedRequest>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) out.push_back(r.method + " " + r.path + (r.raw_query.empty() ? "" : "?" + r.raw_query));
  return out;
}

// ---- sessions ------------------------------------------------------------------

TEST(UmamiService, SelfHostedLoginSendsTheExactBodyThenTheToken) {
  FakeUmami fake;
  UmamiProvider provider;
  // The username is trimmed, but the password keeps its spaces.
  auto ok = provider.test_credentials(*client(), self_hosted(fake, "  admin ", " pass word "));
  ASSERT_TRUE(ok) << ok.error().debug();
  auto reqs = fake.requests();
  // A credential test is a login followed by one website list request.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/api/auth/login");
  // The body is compact JSON with its members in alphabetical order, password before username.
  EXPECT_EQ(reqs[0].body, R"({"password":" pass word ","username":"admin"})");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].header("Accept"), "application/json");
  // The login itself carries no Authorization header, and the token it returns is sent as a bearer
  // on the next request.
  EXPECT_EQ(reqs[0].header("Authorization"), "");
  EXPECT_EQ(paths({reqs[1]}), std::vector<std::string>{"GET /api/websites?includeTeams=1"});
  EXPECT_EQ(reqs[1].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(reqs[1].header("Accept"), "application/json");
}

TEST(UmamiService, EveryOperationLogsInAgain) {
  FakeUmami fake;
  UmamiProvider provider;
  auto creds = self_hosted(fake);
  // Two calls on the same provider each log in, so no token is kept between operations.
  ASSERT_TRUE(provider.fetch_visitors_online(*client(), site(), creds));
  ASSERT_TRUE(provider.fetch_visitors_online(*client(), site(), creds));
  EXPECT_EQ(paths(fake.requests()),
            (std::vector<std::string>{"POST /api/auth/login", "GET /api/websites/w-1/active",
                                      "POST /api/auth/login", "GET /api/websites/w-1/active"}));
}

TEST(UmamiService, CloudUsesItsOwnBaseAndTheKeyHeaders) {
  FakeUmami fake(FakeUmami::Mode::Cloud);
  fake.website_pages = {R"([{"id":"c1","name":"Cloud site","domain":"c.example"}])"};
  UmamiProvider provider(Endpoints{fake.root(), "https://app.invalid"});
  // A key wins over a server address, which is then never contacted.
  models::ProviderCredentials creds({{"api_key", " ck-1 "}, {"base_url", "http://127.0.0.1:1"}});
  // Cloud needs no login request: the single list request carries the key and goes to the Cloud
  // base, not to the given base_url.
  auto found = provider.discover_sites(*client(), creds);
  ASSERT_TRUE(found) << found.error().debug();
  ASSERT_EQ(found->sites.size(), 1u);
  EXPECT_EQ(found->sites[0], (models::DiscoveredSite{"c1", "Cloud site", "c.example"}));
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(paths(reqs), std::vector<std::string>{"GET /v1/websites?includeTeams=1"});
  EXPECT_EQ(reqs[0].header("x-umami-api-key"), "ck-1");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer ck-1");
  EXPECT_EQ(reqs[0].header("Accept"), "application/json");
}

// A redirect to another host never carries the login there: neither the key
// headers nor the login body.
TEST(UmamiService, RedirectToAnotherHostCarriesNoLogin) {
  glimmerdash::testing::LoopbackServer other;
  other.server().set_keep_alive_max_count(1);
  other.server().Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("[]", "application/json");
  });
  other.server().Post(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"token":"other-host"})", "application/json");
  });
  other.start();
  // The other server is named by localhost, a different host text from the fake's address, so a
  // followed redirect counts as another host.
  const std::string elsewhere = "http://localhost:" + std::to_string(other.port());

  FakeUmami cloud(FakeUmami::Mode::Cloud);
  cloud.websites_redirect = elsewhere + "/v1/websites?includeTeams=1";
  UmamiProvider provider(Endpoints{cloud.root(), "https://app.invalid"});
  (void)provider.discover_sites(*client(), models::ProviderCredentials(std::map<std::string, std::string>{{"api_key", "ck-1"}}));
  for (const auto& r : other.requests()) {
    EXPECT_EQ(r.header("x-umami-api-key"), "") << r.path;
    EXPECT_EQ(r.header("Authorization"), "") << r.path;
  }

  FakeUmami fake;
  fake.login_redirect = elsewhere + "/api/auth/login";
  other.clear();
  // The login is answered with a 307 to the other host; the test fails unless the sign-in fails
  // and the password appears in no body received there.
  auto r = UmamiProvider().test_credentials(*client(), self_hosted(fake, "admin", "pw-secret"));
  EXPECT_FALSE(r);
  for (const auto& req : other.requests()) EXPECT_EQ(req.body.find("pw-secret"), std::string::npos) << req.path;
}

// 401 and 403 are refused sign-ins. A blank, missing, non-string or repeated token, cut-off JSON,
// or an HTML 404 all count as unreadable answers.
TEST(UmamiService, LoginFailures) {
  struct Case {
    Reply login;
    Kind kind;
    const char* detail_part;  // nullptr: no detail to check
  } cases[] = {
      {{401, R"({"error":"bad"})"}, Kind::Unauthorized, nullptr},
      {{403, R"({})"}, Kind::Unauthorized, nullptr},
      {{200, R"({"token":"   "})"}, Kind::InvalidResponse, "the Umami server returned an empty login token"},
      // A server asking for a second factor answers without a token.
      {{200, R"({"shouldVerify":true,"userId":"u-secret-1"})"}, Kind::InvalidResponse, "\"token\""},
      {{200, R"({"token":7})"}, Kind::InvalidResponse, "\"token\""},
      {{200, R"({"token":"tok-secret","token":"tok-secret-2"})"}, Kind::InvalidResponse, "duplicate"},
      {{200, R"({"token":"tok-secret)"}, Kind::InvalidResponse, "parse error"},
      {{404, "<html>nope</html>"}, Kind::InvalidResponse, "provider returned HTTP 404"},
  };
  for (const auto& c : cases) {
    FakeUmami fake;
    fake.login = c.login;
    LogLines log;
    auto r = UmamiProvider().test_credentials(*client(), self_hosted(fake));
    ASSERT_FALSE(r) << c.login.body;
    EXPECT_EQ(r.error().kind, c.kind) << c.login.body << " " << r.error().debug();
    if (c.detail_part) {
      EXPECT_NE(r.error().text.find(c.detail_part), std::string::npos) << r.error().text;
    }
    // No part of a login answer reaches the detail or the log.
    for (const char* secret : {"tok-secret", "u-secret-1"}) {
      // Token and user id values from the answer must appear neither in the error text nor in any
      // log line.
      EXPECT_EQ(r.error().text.find(secret), std::string::npos) << r.error().text;
      EXPECT_EQ(log.all().find(secret), std::string::npos) << log.all();
    }
    EXPECT_EQ(fake.requests().size(), 1u) << "nothing is sent after a failed login";
  }
}

// A server that wants a second factor answers the password with a partial
// token, which this program cannot take further.
TEST(UmamiService, TwoFactorAccountsAreRefusedWithTheirOwnSentence) {
  const std::string sentence =
      "This Umami account uses two-factor sign-in, which Glimmerdash cannot complete. Use an Umami account "
      "without two-factor sign-in.";
  FakeUmami fake;
  fake.login = Reply{200, R"({"partialToken":"pt-secret-1","requiresTwoFactor":true})"};
  LogLines log;
  auto r = UmamiProvider().test_credentials(*client(), self_hosted(fake));
  ASSERT_FALSE(r);
  // A partial token with the two-factor flag becomes an Unauthorized error carrying the fixed
  // sentence as its message.
  EXPECT_EQ(r.error(), ProviderError::unauthorized(sentence)) << r.error().debug();
  EXPECT_EQ(r.error().message(), sentence);
  EXPECT_EQ(log.all().find("pt-secret-1"), std::string::npos) << log.all();
  EXPECT_EQ(fake.requests().size(), 1u) << "nothing is sent after the refused login";

  // The flag alone decides nothing: a token still signs in, and a false flag
  // without one is an answer that cannot be read.
  fake.login = Reply{200, R"({"token":"tok-1","requiresTwoFactor":true})"};
  EXPECT_TRUE(UmamiProvider().test_credentials(*client(), self_hosted(fake)));
  fake.login = Reply{200, R"({"partialToken":"pt","requiresTwoFactor":false})"};
  auto unread = UmamiProvider().test_credentials(*client(), self_hosted(fake));
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error().kind, Kind::InvalidResponse);
}

// LogLines stores "target message", so the last line shows the http target and the same text as
// the returned error.
TEST(UmamiService, UndecodableLoginAnswerIsLoggedUnderTheHttpTarget) {
  FakeUmami fake;
  fake.login = Reply{200, R"({"shouldVerify":true})"};
  LogLines log;
  auto r = UmamiProvider().test_credentials(*client(), self_hosted(fake));
  ASSERT_FALSE(r);
  auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "glimmerdash_lib::providers::http could not read a provider response: " + r.error().text);
}

// The username is missing while base_url is set, so the error comes before the connector contacts
// the fake.
TEST(UmamiService, MissingFieldsFailBeforeAnyRequest) {
  FakeUmami fake;
  auto r = UmamiProvider().test_credentials(*client(), models::ProviderCredentials({{"base_url", fake.root()}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ProviderError::missing_field("username"));
  EXPECT_TRUE(fake.requests().empty());
}

// ---- sites ---------------------------------------------------------------------

TEST(UmamiService, DiscoveryNamesSitesAndKeepsTheServiceOrder) {
  FakeUmami fake;
  fake.website_pages = {R"([
    {"id":"b","name":"  Blog  ","domain":" blog.example "},
    {"id":"a","domain":"shop.example"},
    {"id":"c","name":"   "},
    {"id":"c","name":null,"domain":null}
  ])"};
  // Names and domains are trimmed. A missing name falls back to the domain, and a blank or null
  // name with no domain becomes "Umami site" and the id. An absent domain reads as "". The same id
  // twice within one page is listed twice.
  auto found = UmamiProvider().discover_sites(*client(), self_hosted(fake));
  ASSERT_TRUE(found) << found.error().debug();
  std::vector<models::DiscoveredSite> expected{{"b", "Blog", "blog.example"},
                                               {"a", "shop.example", "shop.example"},
                                               {"c", "Umami site c", ""},
                                               {"c", "Umami site c", ""}};
  EXPECT_EQ(found->sites, expected);
  EXPECT_TRUE(found->extra_fields.empty());
}

TEST(UmamiService, DiscoveryFollowsPagesUntilTheCountIsReached) {
  FakeUmami fake;
  fake.website_pages = {
      R"({"data":[{"id":"1"},{"id":"2"}],"count":5,"page":1,"pageSize":2})",
      R"({"data":[{"id":"3"},{"id":"4"}],"count":5,"page":2,"pageSize":2})",
      R"({"data":[{"id":"5"}],"count":5,"page":3,"pageSize":2})",
  };
  auto found = UmamiProvider().discover_sites(*client(), self_hosted(fake));
  ASSERT_TRUE(found) << found.error().debug();
  ASSERT_EQ(found->sites.size(), 5u);
  EXPECT_EQ(found->sites[4].provider_site_id, "5");
  // The first list request has no page parameter, and pages 2 and 3 add one. Paging stops once 2 +
  // 2 + 1 sites reach the count of 5.
  EXPECT_EQ(paths(fake.requests()),
            (std::vector<std::string>{"POST /api/auth/login", "GET /api/websites?includeTeams=1",
                                      "GET /api/websites?includeTeams=1&page=2",
                                      "GET /api/websites?includeTeams=1&page=3"}));
}

TEST(UmamiService, DiscoveryStopsAtAnEmptyPage) {
  FakeUmami fake;
  fake.website_pages = {R"({"data":[{"id":"1"}],"count":9})", R"({"data":[],"count":9})"};
  auto found = UmamiProvider().discover_sites(*client(), self_hosted(fake));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->sites.size(), 1u);
  // An empty page ends the paging although the count of 9 is not reached: one login and two list
  // requests.
  EXPECT_EQ(fake.requests().size(), 3u);
}

// A server may report a count and answer every page with the first one, or
// page over a list that shifts: each site is offered once, and a page that
// brings no new site ends the paging.
TEST(UmamiService, DiscoveryEndsWhenAPageBringsNothingNew) {
  struct Case {
    const char* name;
    bool ignores_page;
    std::vector<std::string> pages;
    std::vector<std::string> ids;
    std::size_t list_requests;
  } cases[] = {
      {"page ignored", true, {R"({"data":[{"id":"a"},{"id":"b"}],"count":3})"}, {"a", "b"}, 2},
      {"pages overlap", false,
       {R"({"data":[{"id":"a"},{"id":"b"}],"count":4})", R"({"data":[{"id":"b"},{"id":"c"}],"count":4})",
        R"({"data":[{"id":"c"},{"id":"d"}],"count":4})"},
       {"a", "b", "c", "d"}, 3},
  };
  // With the page ignored, the second request repeats a and b and brings nothing new, so paging
  // stops short of the count of 3. With overlapping pages, b and c come twice but are kept once,
  // and the fourth distinct site meets the count after the third page.
  for (const auto& c : cases) {
    FakeUmami fake;
    fake.ignores_page = c.ignores_page;
    fake.website_pages = c.pages;
    auto found = UmamiProvider().discover_sites(*client(), self_hosted(fake));
    ASSERT_TRUE(found) << c.name << " " << found.error().debug();
    std::vector<std::string> ids;
    for (const auto& site : found->sites) ids.push_back(site.provider_site_id);
    EXPECT_EQ(ids, c.ids) << c.name;
    EXPECT_EQ(fake.requests().size(), 1 + c.list_requests) << c.name;
  }
}

TEST(UmamiService, EmptyAccountPassesTheTest) {
  FakeUmami fake;
  fake.website_pages = {R"({"data":[],"count":0})"};
  // An account with no websites still passes the credential test and discovers an empty list.
  EXPECT_TRUE(UmamiProvider().test_credentials(*client(), self_hosted(fake)));
  auto found = UmamiProvider().discover_sites(*client(), self_hosted(fake));
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->sites.empty());
}

TEST(UmamiService, UndecodableWebsitesNameTheirPath) {
  FakeUmami fake;
  fake.website_pages = {R"([{"id":42,"name":"numeric id"}])"};
  // A numeric id makes the whole list undecodable, not just that site.
  auto r = UmamiProvider().discover_sites(*client(), self_hosted(fake));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::InvalidResponse);
  EXPECT_TRUE(r.error().text.starts_with("/websites: ")) << r.error().text;
  // The body `[{"id":42,"name":"numeric id"}]` is 31 bytes.
  EXPECT_TRUE(r.error().text.ends_with(" (body of 31 bytes not shown)")) << r.error().text;
  EXPECT_EQ(r.error().text.find("numeric id"), std::string::npos) << r.error().text;
}

TEST(UmamiService, VisitorsOnlineShapes) {
  struct Case {
    const char* body;
    std::optional<std::uint32_t> count;
  } cases[] = {{R"({"visitors":12})", 12}, {R"([{"x":4}])", 4}, {R"([])", std::nullopt},
               {R"({"visitors":"many"})", std::nullopt}};
  FakeUmami fake;
  for (const auto& c : cases) {
    fake.active = Reply{200, c.body};
    // The same shapes as read_active, now read over HTTP; an answer without a count is a success
    // with no value.
    auto r = UmamiProvider().fetch_visitors_online(*client(), site(), self_hosted(fake));
    ASSERT_TRUE(r) << r.error().debug();
    EXPECT_EQ(*r, c.count) << c.body;
  }
  // An object without "visitors" fails, and the error names the active path of the site.
  fake.active = Reply{200, R"({"x":4})"};
  auto bad = UmamiProvider().fetch_visitors_online(*client(), site(), self_hosted(fake));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text.starts_with("/websites/w-1/active: ")) << bad.error().text;
}

// ---- snapshots -----------------------------------------------------------------

class UmamiSnapshot : public ::testing::Test {
 protected:
  // Windows are computed in UTC so the expected startAt and endAt values are fixed.
  TzGuard tz{"UTC"};
  FakeUmami fake;
  UmamiProvider provider;
  // A fixed now keeps the windows the same on every run.
  std::chrono::system_clock::time_point now = at("2024-05-10T15:30:00Z");

  std::expected<models::AnalyticsSnapshot, ProviderError> fetch(models::DateRange range,
                                                                models::SnapshotDetail detail) {
    // The record is cleared first, so requests() shows only this fetch.
    fake.clear();
    return provider.fetch_snapshot_at(*client(), site(), self_hosted(fake), range, detail, now);
  }
};

TEST_F(UmamiSnapshot, FullSendsEveryRequestInOrderAndAssembles) {
  auto snap = fetch(models::DateRange::yesterday(), models::SnapshotDetail::Full);
  ASSERT_TRUE(snap) << snap.error().debug();
  const std::string w = "startAt=" + std::to_string(ms("2024-05-09T00:00:00Z")) +
                        "&endAt=" + std::to_string(ms("2024-05-10T00:00:00Z") - 1);
  // A full fetch sends, in this order: login, stats, the daily series (the only request with unit
  // and timezone), active, then the four top lists with limit 5.
  EXPECT_EQ(paths(fake.requests()), (std::vector<std::string>{
                                        "POST /api/auth/login",
                                        "GET /api/websites/w-1/stats?" + w,
                                        "GET /api/websites/w-1/pageviews?" + w + "&unit=day&timezone=UTC",
                                        "GET /api/websites/w-1/active",
                                        "GET /api/websites/w-1/metrics?" + w + "&type=path&limit=5",
                                        "GET /api/websites/w-1/metrics?" + w + "&type=referrer&limit=5",
                                        "GET /api/websites/w-1/metrics?" + w + "&type=country&limit=5",
                                        "GET /api/websites/w-1/metrics?" + w + "&type=browser&limit=5",
                                    }));
  EXPECT_EQ(snap->site_id, "local-7");
  EXPECT_EQ(snap->date_range, models::DateRange::yesterday());
  EXPECT_EQ(snap->detail, models::SnapshotDetail::Full);
  // Counts come from stats. The bounce rate is 20 bounces over 50 visits, giving 40%, and the
  // average duration is 6000 over 50 visits, giving 120.
  EXPECT_EQ(snap->metrics, (models::CoreMetrics{40, 120, 40.0, 120.0, 3u}));  // a full yesterday still has online
  EXPECT_EQ(snap->top_pages, (std::vector<models::RankedItem>{{"/", 30, {}}, {"/blog", 10, {}}}));
  EXPECT_EQ(snap->top_sources, (std::vector<models::RankedItem>{{"news.example", 8, {}}}));
  EXPECT_EQ(snap->top_countries, (std::vector<models::RankedItem>{{"DE", 12, {}}}));
  EXPECT_EQ(snap->top_browsers, (std::vector<models::RankedItem>{{"firefox", 25, {}}}));
  // The sessions arrive in the order 10 then 9 May but are sorted by day, paired as (day,
  // sessions, pageviews).
  EXPECT_EQ(snap->visitors_timeseries,
            (std::vector<models::TimeseriesPoint>{{"2024-05-09", 20, 70}, {"2024-05-10", 30, 50}}));
  EXPECT_TRUE(models::parse_rfc3339(snap->fetched_at).has_value());
}

TEST_F(UmamiSnapshot, HeadlineRatesFollowVisits) {
  struct Case {
    const char* stats;
    double bounce, duration;
  } cases[] = {
      {R"({"bounces":30,"visits":20,"totaltime":50})", 150.0, 2.5},
      {R"({"bounces":30,"visits":0,"totaltime":50})", 0, 0},
      {R"({"bounces":30,"totaltime":50})", 0, 0},
      {R"({"bounces":"1e400","visits":1,"totaltime":"1e400"})", 0, 0},
  };
  // Rates are divided by visits and not capped: 30 bounces over 20 visits gives 150%, and 50 over
  // 20 gives 2.5. Zero or missing visits, or an infinite count, give rates of 0.
  for (const auto& c : cases) {
    fake.stats = Reply{200, c.stats};
    auto snap = fetch(models::DateRange::today(), models::SnapshotDetail::Full);
    ASSERT_TRUE(snap) << snap.error().debug();
    EXPECT_EQ(snap->metrics.bounce_rate, c.bounce) << c.stats;
    EXPECT_EQ(snap->metrics.avg_duration, c.duration) << c.stats;
  }
}

// Servers of the 2.x line answer "uniques" for the visitors and no "visits";
// their dashboard rates bounces against the uniques and spreads the time over
// the views that did not bounce. Answers with "visits" keep their rules.
TEST_F(UmamiSnapshot, StatisticsOfBothServerLines) {
  struct Case {
    const char* name;
    const char* stats;
    models::CoreMetrics full;  // the overview of today has the same counts, no rates
  } cases[] = {
      {"current", R"({"pageviews":{"value":120,"prev":90},"visitors":{"value":40},"visits":{"value":50},)"
                  R"("bounces":{"value":20},"totaltime":{"value":6000}})",
       {40, 120, 40.0, 120.0, 3u}},
      {"current without visits", R"({"pageviews":10,"visitors":4,"bounces":2,"totaltime":16})", {4, 10, 0, 0, 3u}},
      {"visits given beside uniques", R"({"pageviews":10,"visitors":4,"uniques":9,"visits":8,"bounces":2,"totaltime":16})",
       {4, 10, 25.0, 2.0, 3u}},
      {"visitors null beside uniques", R"({"visitors":null,"uniques":7,"visits":7,"bounces":7,"totaltime":14})",
       {7, 0, 100.0, 2.0, 3u}},
      {"2.10", R"({"pageviews":{"value":11,"prev":7},"uniques":{"value":5,"prev":4},)"
               R"("bounces":{"value":2,"prev":1},"totaltime":{"value":6,"prev":3}})",
       {5, 11, 40.0, 6.0 / 9.0, 3u}},
      {"2.x, more bounces than uniques", R"({"pageviews":10,"uniques":4,"bounces":6,"totaltime":8})",
       {4, 10, 100.0, 2.0, 3u}},
      {"2.x, every view bounced", R"({"pageviews":3,"uniques":3,"bounces":3,"totaltime":5})", {3, 3, 100.0, 0, 3u}},
      {"2.x, an empty period", R"({"pageviews":0,"uniques":0,"bounces":0,"totaltime":0})", {0, 0, 0, 0, 3u}},
  };
  // For "2.10": bounces over uniques give 2/5 = 40%, and time over views that did not bounce gives
  // 6/(11 - 2). With more bounces than uniques the rate is capped at 100 and the duration is 8/(10
  // - 6) = 2. With visits present, visits win: 2/8 = 25% and 16/8 = 2.
  for (const auto& c : cases) {
    fake.stats = Reply{200, c.stats};
    auto full = fetch(models::DateRange::today(), models::SnapshotDetail::Full);
    ASSERT_TRUE(full) << c.name << " " << full.error().debug();
    EXPECT_EQ(full->metrics, c.full) << c.name;
    auto overview = fetch(models::DateRange::today(), models::SnapshotDetail::Overview);
    ASSERT_TRUE(overview) << c.name << " " << overview.error().debug();
    // An overview keeps the counts and the online number but sets both rates to 0.
    EXPECT_EQ(overview->metrics, (models::CoreMetrics{c.full.visitors, c.full.pageviews, 0, 0, 3u})) << c.name;
  }
}

// The series is asked for by the days of the local zone, under its IANA name;
// a zone without one sends no name, and only the series request carries it.
TEST_F(UmamiSnapshot, OnlyTheDailySeriesNamesTheLocalZone) {
  struct Case {
    std::optional<std::string> zone;
    std::string tail;
  } cases[] = {{"Pacific/Auckland", "&unit=day&timezone=Pacific%2FAuckland"}, {std::nullopt, "&unit=day"}};
  for (const auto& c : cases) {
    // The second argument supplies the zone name; returning nullopt stands for a zone without an
    // IANA name.
    UmamiProvider zoned(Endpoints{}, [&] { return c.zone; });
    fake.clear();
    auto snap = zoned.fetch_snapshot_at(*client(), site(), self_hosted(fake), models::DateRange::last7(),
                                        models::SnapshotDetail::Full, now);
    ASSERT_TRUE(snap) << snap.error().debug();
    // The slash in the zone name is percent-encoded as %2F, and no other request mentions
    // timezone.
    for (const auto& r : fake.requests()) {
      if (r.path.ends_with("/pageviews"))
        EXPECT_TRUE(r.raw_query.ends_with(c.tail)) << r.raw_query;
      else
        EXPECT_EQ(r.raw_query.find("timezone"), std::string::npos) << r.path << "?" << r.raw_query;
    }
  }
}

TEST_F(UmamiSnapshot, OldServerRejectsPathAndUrlIsUsed) {
  fake.old_server = true;
  LogLines log;
  auto snap = fetch(models::DateRange::today(), models::SnapshotDetail::Full);
  ASSERT_TRUE(snap) << snap.error().debug();
  EXPECT_EQ(snap->top_pages, (std::vector<models::RankedItem>{{"/old", 1, {}}}));
  auto all = paths(fake.requests());
  // After the 400 for "path" the fetch asks "url" and continues, so one more request is sent: nine
  // in all. Index 4 is the first top list after login, stats, series and active.
  ASSERT_EQ(all.size(), 9u);
  EXPECT_NE(all[4].find("type=path"), std::string::npos);
  EXPECT_NE(all[5].find("type=url"), std::string::npos);
  // The rejection is logged under the umami target, with the message of an empty invalid_response
  // error.
  const std::string expected = "glimmerdash_lib::providers::umami Umami rejected metrics type 'path': " +
                               ProviderError::invalid_response("").message();
  bool found = false;
  for (auto& l : log.lines()) found = found || l == expected;
  EXPECT_TRUE(found) << log.all();
}

TEST_F(UmamiSnapshot, TopPagesFallbackRules) {
  // An empty "path" answer is an answer: "url" is not asked.
  fake.metrics["path"] = Reply{200, "[]"};
  auto snap = fetch(models::DateRange::today(), models::SnapshotDetail::Full);
  ASSERT_TRUE(snap);
  EXPECT_TRUE(snap->top_pages.empty());
  for (auto& p : paths(fake.requests())) EXPECT_EQ(p.find("type=url"), std::string::npos);

  // Refused login on "path" ends the fetch.
  fake.metrics["path"] = Reply{401, "{}"};
  auto refused = fetch(models::DateRange::today(), models::SnapshotDetail::Full);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::Unauthorized);
  // A 401 on "path" stops after five requests: login, stats, series, active and path. No "url"
  // request follows, and no later list is asked.
  EXPECT_EQ(fake.requests().size(), 5u);

  // Both rejected: the error of "url".
  fake.metrics["path"] = Reply{400, "{}"};
  fake.metrics["url"] = Reply{404, "{}"};
  auto both = fetch(models::DateRange::today(), models::SnapshotDetail::Full);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().kind, Kind::InvalidResponse);
  // When "url" also fails, its 404 is the reported error, after six requests.
  EXPECT_NE(both.error().text.find("404"), std::string::npos) << both.error().text;
  EXPECT_EQ(fake.requests().size(), 6u);
}

TEST_F(UmamiSnapshot, OverviewRequestsPerPeriod) {
  auto today = fetch(models::DateRange::today(), models::SnapshotDetail::Overview);
  ASSERT_TRUE(today) << today.error().debug();
  const std::string t = "startAt=" + std::to_string(ms("2024-05-10T00:00:00Z")) +
                        "&endAt=" + std::to_string(ms("2024-05-10T15:30:00Z"));
  // An overview of today asks only stats and active, with no series and no top lists.
  EXPECT_EQ(paths(fake.requests()), (std::vector<std::string>{"POST /api/auth/login",
                                                              "GET /api/websites/w-1/stats?" + t,
                                                              "GET /api/websites/w-1/active"}));
  EXPECT_EQ(today->metrics, (models::CoreMetrics{40, 120, 0, 0, 3u}));
  EXPECT_TRUE(today->visitors_timeseries.empty());
  EXPECT_TRUE(today->top_pages.empty() && today->top_sources.empty());

  auto week = fetch(models::DateRange::last7(), models::SnapshotDetail::Overview);
  ASSERT_TRUE(week);
  const std::string w = "startAt=" + std::to_string(ms("2024-05-04T00:00:00Z")) +
                        "&endAt=" + std::to_string(ms("2024-05-10T15:30:00Z"));
  // A last7 overview asks only the daily series, so counts are 0 and there is no online number.
  EXPECT_EQ(paths(fake.requests()), (std::vector<std::string>{"POST /api/auth/login",
                                                              "GET /api/websites/w-1/pageviews?" + w +
                                                                  "&unit=day&timezone=UTC"}));
  EXPECT_EQ(week->metrics, (models::CoreMetrics{0, 0, 0, 0, std::nullopt}));
  EXPECT_EQ(week->visitors_timeseries.size(), 2u);

  auto yesterday = fetch(models::DateRange::yesterday(), models::SnapshotDetail::Overview);
  ASSERT_TRUE(yesterday);
  // Yesterday's overview sends one request after the login. Its counts, 40 and 120, match the
  // stats answer, and it has no online number.
  EXPECT_EQ(fake.requests().size(), 2u);
  EXPECT_EQ(yesterday->metrics, (models::CoreMetrics{40, 120, 0, 0, std::nullopt}));
}

TEST_F(UmamiSnapshot, AFailingRequestEndsTheFetch) {
  fake.active = Reply{403, "{}"};
  auto r = fetch(models::DateRange::today(), models::SnapshotDetail::Full);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Unauthorized);
  // A 403 on active stops after login, stats, series and active, before any top list.
  EXPECT_EQ(fake.requests().size(), 4u);

  fake.active = Reply{200, R"({"visitors":1})"};
  fake.pageviews = Reply{200, R"({"pageviews":null})"};
  auto bad = fetch(models::DateRange::today(), models::SnapshotDetail::Full);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text.starts_with("/websites/w-1/pageviews: ")) << bad.error().text;
  // An unreadable series stops the fetch at the third request, before active is asked.
  EXPECT_EQ(fake.requests().size(), 3u);
}

TEST_F(UmamiSnapshot, RepeatsOfUnnamedMembersAreIgnoredOverTheWire) {
  // The repeated "meta" is ignored, and within the free-form visitors value the last "value", 6,
  // counts.
  fake.active = Reply{200, R"({"visitors":{"value":1,"value":6},"meta":1,"meta":2})"};
  auto r = fetch(models::DateRange::today(), models::SnapshotDetail::Overview);
  ASSERT_TRUE(r) << r.error().debug();
  EXPECT_EQ(r->metrics.visitors_online, std::optional<std::uint32_t>(6));

  fake.active = Reply{200, R"({"visitors":1,"visitors":2})"};
  // Repeating the member the record reads fails the fetch, and the error names the active path.
  auto twice = fetch(models::DateRange::today(), models::SnapshotDetail::Overview);
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().text.starts_with("/websites/w-1/active: ")) << twice.error().text;
}

// East of UTC the days of the window start before UTC midnight: the zone the
// program runs in is the one named, and a TZ rule names none.
TEST(UmamiService, TheSeriesFollowsTheZoneOfTz) {
  const auto now = at("2024-05-10T15:30:00Z");  // 03:30 on 11 May in Auckland
  // In May, Auckland is UTC+12, so the local midnight of 5 May, six days before 11 May, is 12:00Z
  // on 4 May.
  const std::string week = "startAt=" + std::to_string(ms("2024-05-04T12:00:00Z")) +
                           "&endAt=" + std::to_string(ms("2024-05-10T15:30:00Z")) + "&unit=day";
  struct Case {
    const char* tz;
    std::string query;
  } cases[] = {{"Pacific/Auckland", week + "&timezone=Pacific%2FAuckland"},
               {"NZST-12NZDT,M9.5.0,M4.1.0/3", week}};
  for (const auto& c : cases) {
    TzGuard tz(c.tz);
    FakeUmami fake;
    auto snap = UmamiProvider().fetch_snapshot_at(*client(), site(), self_hosted(fake), models::DateRange::last7(),
                                                  models::SnapshotDetail::Overview, now);
    ASSERT_TRUE(snap) << c.tz << " " << snap.error().debug();
    auto reqs = fake.requests();
    // A last7 overview sends the login and then only the series request.
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].raw_query, c.query) << c.tz;
  }
}

TEST(UmamiService, AMissingMidnightSendsNothing) {
  TzGuard tz("America/Havana");
  FakeUmami fake;
  auto r = UmamiProvider().fetch_snapshot_at(*client(), site(), self_hosted(fake), models::DateRange::today(),
                                             models::SnapshotDetail::Overview, at("2018-03-11T16:00:00Z"));
  ASSERT_FALSE(r);
  // The window is refused before the login, so the fake records no request at all.
  EXPECT_EQ(r.error(), ProviderError::unsupported(models::Provider::Umami, "this calendar date"));
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace glimmerdash::providers::umami
