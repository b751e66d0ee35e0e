// Snapshots and visitors online over real HTTP against the fake Data API:
// batching, the mapping of the answers, retries and Google's errors.
#include <gtest/gtest.h>

#include "fake_google.hpp"
#include "providers/ga4/ga4.hpp"

namespace glimmerdash::providers::ga4 {
namespace {

using glimmerdash::testing::Canned;
using glimmerdash::testing::FakeGoogle;
using glimmerdash::testing::GJson;
using glimmerdash::testing::RowSpec;
using glimmerdash::testing::google_error;
using glimmerdash::testing::ok_json;
using glimmerdash::testing::report_json;
using models::DateRange;
using models::SnapshotDetail;
using Kind = ProviderError::Kind;

// Each test gets a fresh token cache, settings pointing at its own FakeGoogle, a renewal that
// always returns at-123, and default handlers. TearDown puts the built-in settings back so later
// suites are unaffected.
class Ga4Snapshots : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_token_cache_for_tests();
    set_google_settings_for_tests(google.settings());
    // One queued answer repeats, so every renewal in a test gets the same token.
    google.set_renewals({ok_json({{"access_token", "at-123"}, {"expires_in", 3600}})});
    client = glimmerdash::testing::google_test_client();
    ASSERT_TRUE(client);
    site.id = "site-1";
    site.provider = models::Provider::Ga4;
    site.provider_site_id = "987654";
    // Answers by the first dimension asked for: totals, series, then the top lists.
    google.batch = [this](const std::string&, const GJson& body) {
      GJson reports = GJson::array();
      for (const auto& req : body["requests"]) reports.push_back(answer_for(req));
      return ok_json({{"reports", reports}, {"kind", "analyticsData#batchRunReports"}});
    };
    google.realtime = [](const std::string&) { return ok_json(report_json({{{}, {"17"}}})); };
  }
  void TearDown() override {
    set_google_settings_for_tests(built_in_google_settings());
    reset_token_cache_for_tests();
  }

  GJson answer_for(const GJson& req) {
    // A request without dimensions is the totals one. Its four values follow the metrics it names:
    // visitors, pageviews, bounce rate and average duration.
    if (!req.contains("dimensions")) return report_json({{{}, {"200", "640", "0.375", "83.25"}}});
    std::string dim = req["dimensions"][0]["name"];
    // The date rows arrive newest first, so the ascending series the tests expect shows that the
    // connector sorts them.
    if (dim == "date") return report_json({{{"20240106"}, {"120", "400"}}, {{"20240105"}, {"80", "240"}}});
    if (dim == "pagePath") return report_json({{{"/"}, {"320"}}, {{" /blog "}, {"160"}}, {{"(other)"}, {"9"}}});
    if (dim == "sessionSource") return report_json({{{"google"}, {"50"}}, {{"(direct)"}, {"30"}}});
    if (dim == "country") return report_json({{{"Germany"}, {"100"}}});
    // Anything else, here the browser list, gets Firefox and Chrome.
    return report_json({{{"Firefox"}, {"150"}}, {{"Chrome"}, {"50"}}});
  }

  models::ProviderCredentials creds{{{"refresh_token", "rt"}}};
  models::AnalyticsSite site;
  // Declared before client and provider, so the server outlives both when the fixture is
  // destroyed.
  FakeGoogle google;
  std::shared_ptr<http::HttpClient> client;
  Ga4Provider provider;
};

TEST_F(Ga4Snapshots, OverviewSendsOneBatchOfTwoAndNoRealtime) {
  auto snap = provider.fetch_snapshot(*client, site, creds, DateRange::last7(), SnapshotDetail::Overview);
  ASSERT_TRUE(snap) << snap.error().debug();
  auto batches = google.requests(":batchRunReports");
  // Overview asks for the totals and the date series only, both in one batch, and for last7 no
  // realtime call goes out.
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].path, "/v1beta/properties/987654:batchRunReports");
  EXPECT_EQ(batches[0].header("Authorization"), "Bearer at-123");
  EXPECT_EQ(batches[0].body,
            R"({"requests":[{"dateRanges":[{"endDate":"today","startDate":"6daysAgo"}],"keepEmptyRows":false,)"
            R"("limit":"1","metrics":[{"name":"activeUsers"},{"name":"screenPageViews"},{"name":"bounceRate"},)"
            R"({"name":"averageSessionDuration"}]},{"dateRanges":[{"endDate":"today","startDate":"6daysAgo"}],)"
            R"("dimensions":[{"name":"date"}],"keepEmptyRows":false,"limit":"400","metrics":[{"name":"activeUsers"},)"
            R"({"name":"screenPageViews"}],"orderBys":[{"desc":false,"dimension":{"dimensionName":"date"}}]}]})");
  EXPECT_TRUE(google.requests(":runRealtimeReport").empty());
  EXPECT_EQ(snap->site_id, "site-1");
  EXPECT_EQ(snap->date_range, DateRange::last7());
  EXPECT_EQ(snap->detail, SnapshotDetail::Overview);
  EXPECT_EQ(snap->metrics.visitors, 200u);
  EXPECT_EQ(snap->metrics.pageviews, 640u);
  // The fake's bounceRate of 0.375 becomes 37.5, a percentage.
  EXPECT_DOUBLE_EQ(snap->metrics.bounce_rate, 37.5);
  EXPECT_DOUBLE_EQ(snap->metrics.avg_duration, 83.25);
  EXPECT_EQ(snap->metrics.visitors_online, std::nullopt);
  EXPECT_TRUE(snap->top_pages.empty() && snap->top_sources.empty() && snap->top_countries.empty() &&
              snap->top_browsers.empty());
  std::vector<models::TimeseriesPoint> series = {{"2024-01-05", 80, 240}, {"2024-01-06", 120, 400}};
  // The fake answered 20240106 first; the snapshot lists the dates ascending.
  EXPECT_EQ(snap->visitors_timeseries, series);
  EXPECT_TRUE(models::parse_rfc3339(snap->fetched_at).has_value());
}

TEST_F(Ga4Snapshots, FullTodaySendsFiveThenOneThenRealtime) {
  auto snap = provider.fetch_snapshot(*client, site, creds, DateRange::today(), SnapshotDetail::Full);
  ASSERT_TRUE(snap) << snap.error().debug();
  auto api = google.requests("/v1beta/properties/");
  // Three API calls go out: a batch of five, a second batch holding only the browser list, and the
  // realtime report, which is sent for a today range.
  ASSERT_EQ(api.size(), 3u);
  auto first = GJson::parse(api[0].body), second = GJson::parse(api[1].body);
  ASSERT_EQ(first["requests"].size(), 5u);
  ASSERT_EQ(second["requests"].size(), 1u);
  EXPECT_EQ(second["requests"][0]["dimensions"][0]["name"], "browser");
  EXPECT_EQ(first["requests"][4]["dimensions"][0]["name"], "country");
  EXPECT_EQ(first["requests"][0]["dateRanges"][0]["startDate"], "today");
  EXPECT_EQ(api[2].path, "/v1beta/properties/987654:runRealtimeReport");
  EXPECT_EQ(api[2].body,
            R"({"metrics":[{"name":"activeUsers"}],"minuteRanges":[{"endMinutesAgo":0,"startMinutesAgo":5}]})");
  EXPECT_EQ(api[2].header("Authorization"), "Bearer at-123");
  EXPECT_EQ(google.requests("/token").size(), 1u) << "one token serves the whole snapshot";

  EXPECT_EQ(snap->metrics.visitors_online, 17u);
  // "(other)" at 9 is dropped, which leaves / and a trimmed /blog.
  ASSERT_EQ(snap->top_pages.size(), 2u);
  EXPECT_EQ(snap->top_pages[1].name, "/blog");
  EXPECT_DOUBLE_EQ(*snap->top_pages[0].percentage, 50.0);  // of 640 pageviews
  ASSERT_EQ(snap->top_sources.size(), 2u);
  EXPECT_DOUBLE_EQ(*snap->top_sources[0].percentage, 25.0);  // of 200 visitors
  EXPECT_EQ(snap->top_countries.size(), 1u);
  // Browsers also share against visitors: 150 of 200.
  EXPECT_DOUBLE_EQ(*snap->top_browsers[0].percentage, 75.0);
}

TEST_F(Ga4Snapshots, EmptyTotalsGiveZerosAndNoShares) {
  // The totals come back as an empty report, while every list has one row.
  google.batch = [](const std::string&, const GJson& body) {
    GJson reports = GJson::array();
    for (const auto& req : body["requests"])
      reports.push_back(req.contains("dimensions") ? report_json({{{"x"}, {"5"}}}) : GJson::object());
    return ok_json({{"reports", reports}});
  };
  auto snap = provider.fetch_snapshot(*client, site, creds, DateRange::yesterday(), SnapshotDetail::Full);
  ASSERT_TRUE(snap) << snap.error().debug();
  // With no totals row every metric is zero, and with 0 visitors the top-list shares are left out.
  EXPECT_EQ(snap->metrics, models::CoreMetrics{});
  ASSERT_EQ(snap->top_sources.size(), 1u);
  EXPECT_EQ(snap->top_sources[0].percentage, std::nullopt);
  // The range is yesterday, so no realtime call goes out.
  EXPECT_TRUE(google.requests(":runRealtimeReport").empty());
}

TEST_F(Ga4Snapshots, WrongNumberOfReportsFails) {
  struct Case {
    GJson answer;
    std::string detail;
  };
  // Overview asks for two reports. One report, none (no reports key at all) and three all fail
  // with the same message shape.
  for (const auto& c : std::vector<Case>{{{{"reports", GJson::array({GJson::object()})}}, "asked Google for 2 reports and got 1"},
                                         {GJson::object(), "asked Google for 2 reports and got 0"},
                                         {{{"reports", GJson::array({GJson::object(), GJson::object(), GJson::object()})}},
                                          "asked Google for 2 reports and got 3"}}) {
    // Captures c by reference; the vector of cases lives for the whole loop, and the handler is
    // replaced on each iteration.
    google.batch = [&c](const std::string&, const GJson&) { return ok_json(c.answer); };
    auto snap = provider.fetch_snapshot(*client, site, creds, DateRange::last30(), SnapshotDetail::Overview);
    ASSERT_FALSE(snap);
    EXPECT_EQ(snap.error(), ProviderError::invalid_response(c.detail));
  }
}

TEST_F(Ga4Snapshots, UndecodableBatchIsInvalidResponse) {
  // The count is right, but the first report has rows: null, which strict decoding rejects.
  google.batch = [](const std::string&, const GJson&) { return Canned{200, R"({"reports":[{"rows":null},{}]})"}; };
  auto snap = provider.fetch_snapshot(*client, site, creds, DateRange::last7(), SnapshotDetail::Overview);
  ASSERT_FALSE(snap);
  EXPECT_EQ(snap.error().kind, Kind::InvalidResponse);
}

TEST_F(Ga4Snapshots, RealtimeFailureFailsTheWholeFetch) {
  google.realtime = [](const std::string&) { return google_error(403, "PERMISSION_DENIED", "no access"); };
  auto snap = provider.fetch_snapshot(*client, site, creds, DateRange::today(), SnapshotDetail::Overview);
  ASSERT_FALSE(snap);
  // A 403 PERMISSION_DENIED maps to PlanRequired, and the snapshot fails as a whole even though
  // its batch succeeded.
  EXPECT_EQ(snap.error().kind, Kind::PlanRequired);
  EXPECT_EQ(google.requests(":batchRunReports").size(), 1u);
  EXPECT_EQ(google.requests(":runRealtimeReport").size(), 1u) << "a classified 403 is not retried";
}

TEST_F(Ga4Snapshots, ServerErrorsAreRetriedThreeTimes) {
  // Every batch gets a plain-text 503.
  google.batch = [](const std::string&, const GJson&) { return Canned{503, "unavailable", "text/plain"}; };
  auto snap = provider.fetch_snapshot(*client, site, creds, DateRange::last7(), SnapshotDetail::Full);
  ASSERT_FALSE(snap);
  // After three attempts on the first chunk the fetch ends with a Transport error, even though
  // Full needs a second batch.
  EXPECT_EQ(snap.error().kind, Kind::Transport);
  EXPECT_EQ(google.requests(":batchRunReports").size(), 3u) << "the later chunk is never sent";
}

TEST_F(Ga4Snapshots, TokenFailureSendsNoReport) {
  // The single queued answer repeats, so every renewal fails.
  google.set_renewals({Canned{400, R"({"error":"invalid_grant"})"}});
  auto snap = provider.fetch_snapshot(*client, site, creds, DateRange::today(), SnapshotDetail::Full);
  ASSERT_FALSE(snap);
  // invalid_grant on renewal means the user must sign in again, and no Data API call goes out.
  EXPECT_EQ(snap.error().kind, Kind::ReauthorizationRequired);
  EXPECT_TRUE(google.requests("/v1beta/").empty());
}

TEST_F(Ga4Snapshots, VisitorsOnline) {
  struct Case {
    Canned answer;
    std::uint32_t expected;
  };
  // Only the first row's first metric counts, so 4 wins over 99. A row without metrics, or no rows
  // at all, gives 0 rather than nullopt, and 99999999999 saturates to the 32-bit maximum.
  const std::vector<Case> cases = {
      {ok_json(report_json({{{}, {"17"}}})), 17},
      {ok_json(report_json({{{}, {" 17 "}}})), 17},
      {ok_json(report_json({{{}, {"17.9"}}})), 17},
      {ok_json(report_json({{{}, {"-3"}}})), 0},
      {ok_json(report_json({{{}, {"many"}}})), 0},
      {ok_json(report_json({{{}, {""}}})), 0},
      {ok_json(report_json({{{}, {"4"}}, {{}, {"99"}}})), 4},
      {ok_json(report_json({{{}, {}}})), 0},
      {ok_json(report_json({{{}, {"99999999999"}}})), 4294967295u},
      {ok_json(GJson::object()), 0},
      {ok_json({{"rows", GJson::array()}}), 0},
  };
  for (const auto& c : cases) {
    google.realtime = [&c](const std::string&) { return c.answer; };
    auto n = provider.fetch_visitors_online(*client, site, creds);
    ASSERT_TRUE(n) << c.answer.body;
    EXPECT_EQ(*n, std::optional<std::uint32_t>(c.expected)) << c.answer.body;
  }
}

TEST_F(Ga4Snapshots, VisitorsOnlineErrors) {
  // Empty credentials lack the refresh_token field.
  auto missing = provider.fetch_visitors_online(*client, site, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Kind::MissingCredentialField);

  // Without a client id and secret the fetch stops before any request, /token included, and
  // reports PlanRequired.
  set_google_settings_for_tests(google.settings(false));
  auto no_client = provider.fetch_visitors_online(*client, site, creds);
  ASSERT_FALSE(no_client);
  EXPECT_EQ(no_client.error().kind, Kind::PlanRequired);
  EXPECT_TRUE(google.requests().empty());
  // Restored so the rate-limit case below can get a token.
  set_google_settings_for_tests(google.settings());

  // A 429 RESOURCE_EXHAUSTED is retried, three calls in all, and then surfaces as RateLimited.
  google.realtime = [](const std::string&) { return Canned{429, R"({"error":{"code":429,"status":"RESOURCE_EXHAUSTED"}})"}; };
  auto limited = provider.fetch_visitors_online(*client, site, creds);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().kind, Kind::RateLimited);
  EXPECT_EQ(google.requests(":runRealtimeReport").size(), 3u);
}

TEST(Ga4Identity, ConstantAnswersAndDeepLink) {
  // These answers do not depend on the fake, so the built-in settings are set explicitly and no
  // fixture is used.
  set_google_settings_for_tests(built_in_google_settings());
  Ga4Provider p;
  EXPECT_EQ(p.id(), models::Provider::Ga4);
  EXPECT_STREQ(p.display_name(), "Google Analytics 4");
  EXPECT_TRUE(p.capabilities().supports_visitors_online);
  EXPECT_FALSE(p.capabilities().needs_self_hosted_url);
  EXPECT_EQ(p.max_concurrent_refreshes(), 4u);
  ASSERT_EQ(p.credential_modes().size(), 1u);
  // The only credential mode is Google OAuth with no fields, and it discovers sites.
  EXPECT_EQ(models::to_json(p.credential_modes()[0]).dump(),
            R"({"id":"google","label":"Google","description":"Sign in with Google to list the GA4 properties you )"
            R"(can read. Glimmerdash stores the connection locally and asks for read-only access.","fields":[],)"
            R"("auth":"oauth","discoversSites":true})");
  models::AnalyticsSite site;
  site.provider_site_id = "123456";
  // The property id follows p in the fragment; an empty id leaves p on its own.
  EXPECT_EQ(p.deep_link(site), "https://analytics.google.com/analytics/web/#/p123456/reports/intelligenthome");
  site.provider_site_id = "";
  EXPECT_EQ(p.deep_link(site), "https://analytics.google.com/analytics/web/#/p/reports/intelligenthome");
}

}  // namespace
}  // namespace glimmerdash::providers::ga4
