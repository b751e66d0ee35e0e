// The Matomo connector over real HTTP against the fake Matomo service.
#include <gtest/gtest.h>

#include "fake_matomo.hpp"
#include "providers/matomo/matomo.hpp"

namespace glimmerdash::providers::matomo {
namespace {

using glimmerdash::testing::FakeMatomo;
using glimmerdash::testing::MatomoLog;
using glimmerdash::testing::MatomoReply;
using Kind = ProviderError::Kind;
using PairList = std::vector<std::pair<std::string, std::string>>;

std::shared_ptr<http::HttpClient> client() {
  static auto c = http::HttpClient::create().value();
  return c;
}

// The address gets padding and a trailing "// " and the token gets spaces, so every test also
// exercises trimming; folder goes in before the slashes.
models::ProviderCredentials login(FakeMatomo& fake, std::string folder = "") {
  return models::ProviderCredentials({{"base_url", "  " + fake.root() + folder + "// "}, {"token_auth", " tok-1 "}});
}

// local-1 is the id a snapshot must echo back as its site_id.
models::AnalyticsSite site(std::string provider_site_id) {
  models::AnalyticsSite s;
  s.id = "local-1";
  s.provider = models::Provider::Matomo;
  s.provider_site_id = std::move(provider_site_id);
  return s;
}

// The token may reach the server only as a bearer header. The query is compared whole, so its
// parameter order is pinned as well.
TEST(MatomoService, VersionCallCarriesTheTokenOnlyInTheHeader) {
  FakeMatomo fake;
  auto ok = MatomoProvider().test_credentials(*client(), login(fake, "/matomo"));
  ASSERT_TRUE(ok) << ok.error().debug();
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, "/matomo/index.php");
  EXPECT_EQ(reqs[0].raw_query, "module=API&method=API.getMatomoVersion&format=JSON");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(reqs[0].raw_query.find("tok-1"), std::string::npos);
}

// Each case gets a fresh fake and log, so requests and log lines never carry over between cases. A
// capitalised result, a message-less error and a bare version string all count as success. HTML is
// unreadable, 401 is unauthorized, and 404 is unreadable.
TEST(MatomoService, LoginTestAgainstErrorDocuments) {
  struct Case {
    MatomoReply reply;
    std::optional<Kind> kind;  // none: success
  } cases[] = {
      {{200, R"({"result":"error","message":"Unable to authenticate with the provided Token"})"}, Kind::Unauthorized},
      {{200, R"({"result":"error","message":"You can't access this resource as it requires 'view' access"})"},
       Kind::PlanRequired},
      {{200, R"({"result":"error","message":"Something else"})"}, Kind::InvalidResponse},
      {{200, R"({"result":"Error","message":"token"})"}, std::nullopt},
      {{200, R"({"result":"error"})"}, std::nullopt},
      {{200, R"("5.0.2")"}, std::nullopt},
      {{200, "<html><body>Sign in to Matomo</body></html>"}, Kind::InvalidResponse},
      {{401, "{}"}, Kind::Unauthorized},
      {{404, "{}"}, Kind::InvalidResponse},
  };
  for (const auto& c : cases) {
    FakeMatomo fake;
    fake.version = c.reply;
    MatomoLog log;
    auto r = MatomoProvider().test_credentials(*client(), login(fake));
    if (!c.kind) {
      EXPECT_TRUE(r) << c.reply.body << " " << r.error().debug();
      continue;
    }
    ASSERT_FALSE(r) << c.reply.body;
    EXPECT_EQ(r.error().kind, *c.kind) << c.reply.body << " " << r.error().debug();
    if (*c.kind == Kind::PlanRequired) {
      EXPECT_EQ(r.error().text,
                "This Matomo account cannot read this site. Use a token from a user with access to it, then "
                "connect again.");
      // The log keeps Matomo's own message, while the error text the user sees is the fixed
      // advice.
      EXPECT_EQ(log.lines(), std::vector<std::string>{"glimmerdash_lib::providers::matomo Matomo refused the "
                                                      "request: You can't access this resource as it requires "
                                                      "'view' access"});
    }
  }
}

// Over HTTP as well, an HTML page is described only by its size.
TEST(MatomoService, HtmlPageDetailGivesItsSizeNotItsText) {
  FakeMatomo fake;
  std::string page = "<!DOCTYPE html><html><body>" + std::string(400, 'p') + "</body></html>";
  fake.version = MatomoReply{200, page};
  auto r = MatomoProvider().test_credentials(*client(), login(fake));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text.ends_with("(body of " + std::to_string(page.size()) + " bytes not shown)"))
      << r.error().text;
}

// The ftp address is refused before any request is sent; the fake exists only to show that nothing
// arrived.
TEST(MatomoService, BadLoginsSendNothing) {
  FakeMatomo fake;
  auto r = MatomoProvider().test_credentials(*client(), models::ProviderCredentials(std::map<std::string, std::string>{{"base_url", "ftp://x"}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::InvalidResponse);
  EXPECT_TRUE(fake.requests().empty());
}

TEST(MatomoService, DiscoveryMapsEverySite) {
  FakeMatomo fake;
  fake.sites = MatomoReply{200, R"([
    {"idsite":3,"name":"  Shop  ","main_url":"https://shop.example/x"},
    {"idsite":"4","name":" ","main_url":"https://blog.example:8080/path"},
    {"idsite":7},
    {"idsite":"7","name":null,"main_url":"https://"},
    {"idsite":3.5,"name":"Odd"}
  ])"};
  auto found = MatomoProvider().discover_sites(*client(), login(fake, "/matomo"));
  ASSERT_TRUE(found) << found.error().debug();
  const std::string base = fake.root() + "/matomo";
  std::vector<models::DiscoveredSite> expected{
      {base + "|3", "Shop", "shop.example"},
      {base + "|4", "blog.example:8080", "blog.example:8080"},
      {base + "|7", "Matomo site 7", ""},
      {base + "|7", "Matomo site 7", ""},
      {base + "|3.5", "Odd", ""},
  };
  EXPECT_EQ(found->sites, expected);
  EXPECT_TRUE(found->extra_fields.empty());
  EXPECT_EQ(fake.requests()[0].raw_query, "module=API&method=SitesManager.getSitesWithAtLeastViewAccess&format=JSON");
}

// The list must be an array of objects that each have an idsite; a name or main_url that is not a
// string also fails the whole list under the shared prefix. An empty array is a valid empty
// result.
TEST(MatomoService, DiscoveryRefusesUnreadableLists) {
  for (const char* body : {R"({"idsite":1})", R"([{"name":"no id"}])", R"([{"idsite":1,"name":5}])",
                           R"([{"idsite":1,"main_url":true}])", R"([1])"}) {
    FakeMatomo fake;
    fake.sites = MatomoReply{200, body};
    auto r = MatomoProvider().discover_sites(*client(), login(fake));
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error().kind, Kind::InvalidResponse);
    EXPECT_TRUE(r.error().text.starts_with("could not read the Matomo site list: ")) << r.error().text;
  }
  FakeMatomo empty;
  empty.sites = MatomoReply{200, "[]"};
  auto r = MatomoProvider().discover_sites(*client(), login(empty));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->sites.empty());
}

// The address before '|' is not used here: the request goes to the login's base with idSite=3, and
// the fake's counters answer 3.
TEST(MatomoService, VisitorsOnlineFollowTheLoginsAddress) {
  FakeMatomo fake;
  // The site was found under another address; requests go to the login's.
  auto r = MatomoProvider().fetch_visitors_online(*client(), site("https://old.example|3"), login(fake));
  ASSERT_TRUE(r) << r.error().debug();
  EXPECT_EQ(*r, 3u);
  EXPECT_EQ(fake.requests()[0].raw_query, "module=API&method=Live.getCounters&format=JSON&idSite=3&lastMinutes=5");

  // Counter shapes that cannot be read mean success with no count, not an error.
  for (const char* body : {R"([{"visitors":"3"}])", "[]", R"({"visitors":3})"}) {
    fake.counters = MatomoReply{200, body};
    auto none = MatomoProvider().fetch_visitors_online(*client(), site("3"), login(fake));
    ASSERT_TRUE(none) << body;
    EXPECT_FALSE(*none) << body;
  }
}

// The inner requests travel percent-encoded as urls[i] values, '[' as %5B and '=' as %3D, in the
// order inner_requests gives.
TEST(MatomoService, OverviewBulkQueryIsExact) {
  FakeMatomo fake;
  auto snap = MatomoProvider().fetch_snapshot(*client(), site(fake.root() + "|3"), login(fake),
                                              models::DateRange::today(), models::SnapshotDetail::Overview);
  ASSERT_TRUE(snap) << snap.error().debug();
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/index.php");
  EXPECT_EQ(reqs[0].raw_query,
            "module=API&method=API.getBulkRequest&format=JSON&urls%5B0%5D=method%3DVisitsSummary.get%26idSite%3D3%26"
            "period%3Dday%26date%3Dtoday&urls%5B1%5D=method%3DLive.getCounters%26idSite%3D3%26lastMinutes%3D5&urls%5B"
            "2%5D=method%3DVisitsSummary.getVisits%26idSite%3D3%26period%3Dday%26date%3Dtoday&urls%5B3%5D=method%3DVi"
            "sitsSummary.getActions%26idSite%3D3%26period%3Dday%26date%3Dtoday");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok-1");

  EXPECT_EQ(snap->site_id, "local-1");
  EXPECT_EQ(snap->detail, models::SnapshotDetail::Overview);
  // From the default answers: 35 unique visitors, 90 actions, 45 from "45%", 125 average time, and
  // 2 online. The 2 comes from the bulk's Live.getCounters answer, not from the fake's direct
  // counters, which say 3.
  EXPECT_EQ(snap->metrics, (models::CoreMetrics{35, 90, 45.0, 125.0, 2u}));
  EXPECT_TRUE(snap->top_pages.empty() && snap->top_sources.empty() && snap->top_countries.empty() &&
              snap->top_browsers.empty());
  // Sorted by date; 2024-03-02 has no actions entry, so it gets 0.
  EXPECT_EQ(snap->visitors_timeseries,
            (std::vector<models::TimeseriesPoint>{{"2024-03-01", 3, 9}, {"2024-03-02", 5, 0}}));
}

TEST(MatomoService, FullBulkDecodedByTheService) {
  FakeMatomo fake;
  auto snap = MatomoProvider().fetch_snapshot(*client(), site("12"), login(fake), models::DateRange::last7(),
                                              models::SnapshotDetail::Full);
  ASSERT_TRUE(snap) << snap.error().debug();
  ASSERT_EQ(fake.requests().size(), 1u);
  // Eleven parameters: module, method and format, plus eight urls entries.
  EXPECT_EQ(fake.requests()[0].query.size(), 11u);
  auto inner = fake.inner();
  ASSERT_EQ(inner.size(), 8u);
  EXPECT_EQ(inner[4], (PairList{{"method", "Actions.getPageUrls"}, {"idSite", "12"}, {"period", "range"},
                                {"date", "last7"}, {"filter_limit", "5"}, {"flat", "1"}}));
  EXPECT_EQ(inner[5], (PairList{{"method", "Referrers.getAll"}, {"idSite", "12"}, {"period", "range"},
                                {"date", "last7"}, {"filter_limit", "5"}}));
  EXPECT_EQ(inner[3], (PairList{{"method", "VisitsSummary.getActions"}, {"idSite", "12"}, {"period", "day"},
                                {"date", "last7"}}));
  // Shares divide by nb_visits 40, not by the 35 unique visitors: 20 of 40 is 50.0 and 30 of 40 is
  // 75.0.
  EXPECT_EQ(snap->top_pages, (std::vector<models::RankedItem>{{"/index", 20, 50.0}, {"/blog", 10, 25.0}}));
  EXPECT_EQ(snap->top_sources, (std::vector<models::RankedItem>{{"news.example", 4, 10.0}}));
  EXPECT_EQ(snap->top_countries, (std::vector<models::RankedItem>{{"Germany", 8, 20.0}}));
  EXPECT_EQ(snap->top_browsers, (std::vector<models::RankedItem>{{"Firefox", 30, 75.0}}));
}

TEST(MatomoService, CustomRangeTravelsEncoded) {
  FakeMatomo fake;
  auto range = models::DateRange::custom(models::CustomWindow::ordered({2024, 3, 1}, {2024, 3, 31}).value());
  ASSERT_TRUE(MatomoProvider().fetch_snapshot(*client(), site("5"), login(fake), range, models::SnapshotDetail::Overview));
  const auto& q = fake.requests()[0].raw_query;
  // The comma of a custom range travels as %2C; the '&' right after it shows the totals request
  // ends with that date.
  EXPECT_NE(q.find("period%3Drange%26date%3D2024-03-01%2C2024-03-31&"), std::string::npos) << q;
  EXPECT_NE(q.find("getVisits%26idSite%3D5%26period%3Dday%26date%3D2024-03-01%2C2024-03-31"), std::string::npos) << q;
}

// For one day (today, yesterday) the bulk API renders each series as one
// number, {"value": n}: the point is dated with the local day the period
// stands for. Every other answer keeps its member names as dates.
TEST(MatomoService, SingleDaySeriesAreDatedWithTheirDay) {
  using Json = FakeMatomo::Json;
  // Today is fixed, so yesterday is 2024-02-29, a leap day. Only a lone value member is given the
  // day as its date. With other members present, or over seven days, the keys stay as they are and
  // sort as text, "prev" before "value". A value that is not a number reads as 0 and keeps its
  // key.
  const models::CalendarDate today{2024, 3, 1};
  struct Case {
    const char* name;
    models::DateRange range;
    Json visits, actions;
    std::vector<models::TimeseriesPoint> series;
  } cases[] = {
      {"today", models::DateRange::today(), Json::parse(R"({"value":5})"), Json::parse(R"({"value":9})"),
       {{"2024-03-01", 5, 9}}},
      {"yesterday, across a leap day", models::DateRange::yesterday(), Json::parse(R"({"value":4})"),
       Json::parse(R"({"value":0})"), {{"2024-02-29", 4, 0}}},
      {"today, pageviews by date", models::DateRange::today(), Json::parse(R"({"value":5})"),
       Json::parse(R"({"2024-03-01":9})"), {{"2024-03-01", 5, 9}}},
      {"today, answered by date", models::DateRange::today(), Json::parse(R"({"2024-03-01":3})"),
       Json::parse(R"({"2024-03-01":8})"), {{"2024-03-01", 3, 8}}},
      {"today, more than the value", models::DateRange::today(), Json::parse(R"({"value":5,"prev":1})"),
       Json::parse("{}"), {{"prev", 1, 0}, {"value", 5, 0}}},
      {"today, a value that is no number", models::DateRange::today(), Json::parse(R"({"value":"5"})"),
       Json::parse("{}"), {{"value", 0, 0}}},
      {"seven days", models::DateRange::last7(), Json::parse(R"({"value":5})"), Json::parse(R"({"value":9})"),
       {{"value", 5, 9}}},
  };
  for (const auto& c : cases) {
    FakeMatomo fake;
    fake.inner_answer["VisitsSummary.getVisits"] = c.visits;
    fake.inner_answer["VisitsSummary.getActions"] = c.actions;
    // fetch_snapshot_on takes today as an argument, so the expected dates do not depend on when
    // the test runs.
    auto snap = MatomoProvider().fetch_snapshot_on(*client(), site("3"), login(fake), c.range,
                                                   models::SnapshotDetail::Overview, today);
    ASSERT_TRUE(snap) << c.name << " " << snap.error().debug();
    EXPECT_EQ(snap->visitors_timeseries, c.series) << c.name;
  }
}

TEST(MatomoService, StrictTotalsOverTheWire) {
  FakeMatomo fake;
  // A count written as text makes the whole record unreadable: no metrics, no shares.
  fake.inner_answer["VisitsSummary.get"] = FakeMatomo::Json::parse(R"({"nb_visits":"40","nb_actions":90,"bounce_rate":"45%"})");
  // The fake serves three snapshots in turn; its recorded requests pile up, but only the replies
  // are checked.
  auto snap = MatomoProvider().fetch_snapshot(*client(), site("1"), login(fake), models::DateRange::today(),
                                              models::SnapshotDetail::Full);
  ASSERT_TRUE(snap) << snap.error().debug();
  // A text nb_visits rejects the whole totals record, so all four figures are 0, even
  // bounce_rate's "45%", while live visitors still read 2 from their own answer.
  EXPECT_EQ(snap->metrics, (models::CoreMetrics{0, 0, 0, 0, 2u}));
  ASSERT_FALSE(snap->top_pages.empty());
  // Without a readable total, no page gets a share.
  for (const auto& i : snap->top_pages) EXPECT_FALSE(i.percentage);

  fake.inner_answer["VisitsSummary.get"] = FakeMatomo::Json::parse(R"({"nb_visits":40})");
  fake.inner_answer["Live.getCounters"] = FakeMatomo::Json::parse(R"([{"visitors":"3"}])");
  snap = MatomoProvider().fetch_snapshot(*client(), site("1"), login(fake), models::DateRange::today(),
                                         models::SnapshotDetail::Overview);
  ASSERT_TRUE(snap);
  // With no unique-visitor count, visitors falls back to nb_visits 40, and a live count written as
  // text gives none.
  EXPECT_EQ(snap->metrics, (models::CoreMetrics{40, 0, 0, 0, std::nullopt}));

  // Infinite or not-a-number figures cannot be stored: they count as 0.
  fake.inner_answer["VisitsSummary.get"] =
      FakeMatomo::Json::parse(R"({"nb_visits":40,"bounce_rate":"inf%","avg_time_on_site":"NaN"})");
  snap = MatomoProvider().fetch_snapshot(*client(), site("1"), login(fake), models::DateRange::today(),
                                         models::SnapshotDetail::Overview);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->metrics.bounce_rate, 0);
  EXPECT_EQ(snap->metrics.avg_duration, 0);
}

// bulk replaces the whole reply, while answers replace single inner answers. Seven results for
// eight reports fail the count check. An error document as the bulk reply is classified like any
// other, so "token expired" is unauthorized. One failing inner answer fails the snapshot with its
// message. In the last case, Referrers.getAll is asked before UserCountry.getCountry and reports a
// bad token, and the result is unauthorized.
TEST(MatomoService, BulkReplyChecks) {
  struct Case {
    std::optional<MatomoReply> bulk;
    std::map<std::string, std::string> answers;  // inner method -> answer
    ProviderError error;
  } cases[] = {
      {MatomoReply{200, R"({"a":1})"}, {},
       ProviderError::invalid_response("expected an array of results from API.getBulkRequest")},
      {MatomoReply{200, "[{},[],{},{},[],[],[]]"}, {}, ProviderError::invalid_response("asked Matomo for 8 reports and got 7")},
      {MatomoReply{200, R"({"result":"error","message":"token expired"})"}, {}, ProviderError::unauthorized()},
      {std::nullopt,
       {{"Referrers.getAll", R"({"result":"error","message":"Method 'Referrers.getAll' is disabled"})"}},
       ProviderError::invalid_response("Method 'Referrers.getAll' is disabled")},
      {std::nullopt,
       {{"UserCountry.getCountry", R"({"result":"error","message":"requires 'view' access"})"},
        {"Referrers.getAll", R"({"result":"error","message":"bad token"})"}},
       ProviderError::unauthorized()},
  };
  for (const auto& c : cases) {
    FakeMatomo fake;
    fake.bulk = c.bulk;
    for (auto& [method, answer] : c.answers) fake.inner_answer[method] = FakeMatomo::Json::parse(answer);
    auto r = MatomoProvider().fetch_snapshot(*client(), site("9"), login(fake), models::DateRange::yesterday(),
                                             models::SnapshotDetail::Full);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error) << r.error().debug();
  }
}

}  // namespace
}  // namespace glimmerdash::providers::matomo
