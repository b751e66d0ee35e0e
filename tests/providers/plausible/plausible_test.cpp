// The Plausible connector over real HTTP against a fake Plausible on loopback.
#include "providers/plausible/plausible.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "providers/http/http.hpp"
#include "support/deep_json.hpp"
#include "support/fake_plausible.hpp"
#include "support/log_capture.hpp"
#include "support/scripted_server.hpp"

namespace glimmerdash::providers::plausible {
namespace {

using namespace std::chrono_literals;
using models::AnalyticsSite;
using models::DateRange;
using models::ProviderCredentials;
using models::RankedItem;
using models::SnapshotDetail;
using models::TimeseriesPoint;
using testing::FakePlausible;
using testing::LogCapture;
using Kind = ProviderError::Kind;
using Canned = FakePlausible::Canned;

// Log target under which the provider's own messages are captured; the plan-refusal test reads
// only the lines logged under it.
constexpr std::string_view kPluginTarget = "glimmerdash_lib::providers::plausible";

// Takes the current time, floors it to whole UTC days and steps back one day. The yesterday period
// is sent as a list holding that one date twice, so the expected request text has to be built at
// run time.
std::string yesterday_utc() {
  auto days = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) - std::chrono::days(1);
  std::chrono::year_month_day ymd{days};
  return models::CalendarDate{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                              static_cast<unsigned>(ymd.day())}
      .to_string();
}

// Each test gets a fresh fake service on loopback as the provider's only endpoint, a fresh HTTP
// client and provider, and a site and credentials that match what the fake accepts.
class PlausibleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake is started before its base URL is handed to the provider as the sole endpoint
    // override.
    fake.start();
    set_endpoints_for_testing({fake.base_url()});
    // Retry waits are recorded rather than slept, so retry tests run at once and can assert the
    // back-off. For example, three failed attempts leave two entries.
    http::set_retry_sleeper([this](std::chrono::milliseconds d) { waits.push_back(d); });
    site.id = "site-1";
    site.provider = models::Provider::Plausible;
    site.provider_site_id = "example.com";
    site.name = "Example";
    site.domain = "example.com";
    // The key is the one the fake accepts, and site_id holds the same domain the fake answers for.
    creds = ProviderCredentials({{"api_key", fake.api_key}, {"site_id", "example.com"}});
  }
  void TearDown() override {
    // Both hooks are process-wide, so they are reset here; otherwise a later test would inherit
    // this fixture's sleeper and endpoint.
    http::set_retry_sleeper(nullptr);
    set_endpoints_for_testing({});
  }

  // The requests the fake saw, as "METHOD path?query body" lines.
  std::vector<std::string> seen() const {
    std::vector<std::string> out;
    for (auto& r : fake.requests()) {
      std::string line = r.method + " " + r.path;
      // The query is joined with "?" only when present, and the body follows a space only when
      // present. A realtime GET therefore prints exactly as kRealtime, and a query POST as the
      // aggregate_body text.
      if (!r.raw_query.empty()) line += "?" + r.raw_query;
      if (!r.body.empty()) line += " " + r.body;
      out.push_back(line);
    }
    return out;
  }

  // Collects log output during the test; loops clear it between cases.
  LogCapture logs;
  FakePlausible fake;
  // The result of create is dereferenced directly, so fixture construction assumes the client can
  // be built.
  std::shared_ptr<http::HttpClient> client = *http::HttpClient::create();
  PlausibleProvider provider;
  AnalyticsSite site;
  ProviderCredentials creds;
  std::vector<std::chrono::milliseconds> waits;
};

// Expected aggregate query line. The overview asks only for visitors and pageviews, while full
// also asks for bounce_rate and visit_duration. The period argument is already JSON text, such as
// a quoted string or a two-date list. The keys are in alphabetical order, matching how the
// provider serialises bodies.
std::string aggregate_body(const std::string& period, bool full) {
  std::string metrics = full ? R"(["visitors","pageviews","bounce_rate","visit_duration"])" : R"(["visitors","pageviews"])";
  return R"(POST /api/v2/query {"date_range":)" + period + R"(,"metrics":)" + metrics + R"(,"site_id":"example.com"})";
}
// Expected daily time series query: one time:day dimension with visitors and pageviews.
std::string series_body(const std::string& period) {
  return R"(POST /api/v2/query {"date_range":)" + period +
         R"(,"dimensions":["time:day"],"metrics":["visitors","pageviews"],"site_id":"example.com"})";
}
// Expected top-list query for one dimension: visitors plus percentage, sorted by visitors
// descending, limited to five rows.
std::string top_body(const std::string& period, const std::string& dim) {
  return R"(POST /api/v2/query {"date_range":)" + period + R"(,"dimensions":[")" + dim +
         R"("],"metrics":["visitors","percentage"],"order_by":[["visitors","desc"]],"pagination":{"limit":5},"site_id":"example.com"})";
}
// The realtime count is a GET with site_id in the query string and no body.
const std::string kRealtime = "GET /api/v1/stats/realtime/visitors?site_id=example.com";

// Series the fake returns by default, as date, visitors and pageviews per day.
const std::vector<TimeseriesPoint> kSeries = {{"2026-03-01", 25, 70}, {"2026-03-02", 30, 80}};

// Runs five periods at both detail levels, ten fetches in all. Each fetch checks the exact request
// sequence and the snapshot built from the fake's default answers.
TEST_F(PlausibleTest, RequestsAndSnapshotsForEveryPeriodAndDetail) {
  auto custom = DateRange::custom({{2026, 2, 1}, {2026, 2, 14}});
  struct Case {
    const char* name;
    DateRange range;
    std::string period;  // the "date_range" value as sent
  } periods[] = {
      {"today", DateRange::today(), R"("day")"},
      {"yesterday", DateRange::yesterday(), ""},
      {"7d", DateRange::last7(), R"("7d")"},
      {"30d", DateRange::last30(), R"("30d")"},
      {"custom", custom, R"(["2026-02-01","2026-02-14"])"},
  };
  for (auto& p : periods) {
    for (auto detail : {SnapshotDetail::Overview, SnapshotDetail::Full}) {
      SCOPED_TRACE(std::string(p.name) + " " + std::string(models::to_string(detail)));
      // The yesterday row leaves its period empty because it depends on today's UTC date, so it is
      // filled in here.
      std::string period = p.period;
      if (period.empty()) period = "[\"" + yesterday_utc() + "\",\"" + yesterday_utc() + "\"]";
      // Clearing the fake makes seen() hold only the requests of this one fetch.
      fake.clear();
      // The snapshot's timestamp must not be earlier than this moment taken just before the call.
      auto before = models::now_rfc3339();
      auto snap = provider.fetch_snapshot(*client, site, creds, p.range, detail);
      ASSERT_TRUE(snap.has_value()) << snap.error().debug();
      EXPECT_EQ(snap->site_id, "site-1");
      EXPECT_EQ(snap->date_range, p.range);
      EXPECT_EQ(snap->detail, detail);
      EXPECT_GE(snap->fetched_at, before);

      std::vector<std::string> expected;
      models::CoreMetrics metrics;
      std::vector<TimeseriesPoint> series;
      // A full fetch makes seven requests in a fixed order: aggregate, series, top pages, sources,
      // countries and browsers, then realtime.
      if (detail == SnapshotDetail::Full) {
        expected = {aggregate_body(period, true), series_body(period), top_body(period, "event:page"),
                    top_body(period, "visit:source"), top_body(period, "visit:country_name"),
                    top_body(period, "visit:browser"), kRealtime};
        // Fake defaults: 120 visitors, 340 pageviews, 41.5 bounce rate, 73.2 average duration and
        // 7 visitors online.
        metrics = {120, 340, 41.5, 73.2, 7};
        series = kSeries;
        EXPECT_EQ(snap->top_pages, (std::vector<RankedItem>{{"/", 50, 41.7}, {"/pricing", 20, 16.7}}));
        EXPECT_EQ(snap->top_sources, (std::vector<RankedItem>{{"Google", 60, 50.0}}));
        EXPECT_EQ(snap->top_countries, (std::vector<RankedItem>{{"Germany", 40, 33.3}}));
        EXPECT_EQ(snap->top_browsers, (std::vector<RankedItem>{{"Firefox", 70, 58.3}}));
      } else {
        std::string name = p.name;
        // At overview the requests depend on the period. Today sends a two-metric aggregate plus
        // realtime. The 7d and 30d periods send only the series. Yesterday and custom send only
        // the aggregate and leave visitors online empty.
        if (name == "today") {
          expected = {aggregate_body(period, false), kRealtime};
          metrics = {120, 340, 0, 0, 7};
        } else if (name == "7d" || name == "30d") {
          expected = {series_body(period)};
          series = kSeries;
        } else {
          expected = {aggregate_body(period, false)};
          metrics = {120, 340, 0, 0, std::nullopt};
        }
        // An overview never requests top lists, at any period.
        EXPECT_TRUE(snap->top_pages.empty() && snap->top_sources.empty() && snap->top_countries.empty() &&
                    snap->top_browsers.empty());
      }
      EXPECT_EQ(seen(), expected);
      EXPECT_EQ(snap->metrics, metrics);
      EXPECT_EQ(snap->visitors_timeseries, series);
    }
  }
  // The fake is cleared on every iteration, so these header checks cover the seven requests of the
  // last case, custom at full detail. Content-Type is expected only on POST, since the realtime
  // GET has no body.
  for (auto& r : fake.requests()) {
    EXPECT_EQ(r.header("Authorization"), "Bearer " + fake.api_key);
    EXPECT_EQ(r.header("User-Agent"), "Glimmerdash/3.0.1");
    if (r.method == "POST") EXPECT_EQ(r.header("Content-Type"), "application/json");
  }
}

TEST(PlausibleDates, YesterdayIsTheUtcDateBefore) {
  using namespace std::chrono;
  // 00:30 local time two hours east of UTC is 22:30 UTC on the day before.
  sys_days d = year{2026} / March / 10;
  auto now = d + 22h + 30min;
  // Only the UTC date of the given instant counts. One hour into a new UTC year, yesterday is the
  // last day of the previous year, sent as a two-element list.
  EXPECT_EQ(date_range_param(DateRange::yesterday(), now), Json::array({"2026-03-09", "2026-03-09"}));
  EXPECT_EQ(date_range_param(DateRange::yesterday(), sys_days(year{2026} / January / 1) + 1h),
            Json::array({"2025-12-31", "2025-12-31"}));
  // Today maps to the fixed string "day" whatever the clock says.
  EXPECT_EQ(date_range_param(DateRange::today(), now), Json("day"));
}

// Surrounding whitespace is stripped from the key before it goes into the Bearer header. A blank
// provider_site_id falls back to the trimmed domain.
TEST_F(PlausibleTest, ApiKeyIsSentTrimmedAndSiteFallsBackToTheDomain) {
  creds.set("api_key", "  " + fake.api_key + "\t\n");
  site.provider_site_id = "   ";
  site.domain = " example.com ";
  auto online = provider.fetch_visitors_online(*client, site, creds);
  ASSERT_TRUE(online.has_value()) << online.error().debug();
  EXPECT_EQ(*online, 7u);
  EXPECT_EQ(seen(), std::vector<std::string>{kRealtime});
  EXPECT_EQ(fake.requests()[0].header("Authorization"), "Bearer " + fake.api_key);
  // The query string carries only site_id, so the key travels only in the header.
  EXPECT_EQ(fake.requests()[0].query, (std::vector<std::pair<std::string, std::string>>{{"site_id", "example.com"}}));
}

// Per case, test_field is the missing field reported by test_credentials and discover_field the
// one reported by discover_sites. fetch_field is what fetch_snapshot and fetch_visitors_online
// report; an empty entry skips that pair. In the both-blank case, testing reports api_key first
// while discovery reports site_id first. The blank-site case shows a no-break space counts as
// blank. The last case shows fetches take the site's own ids, not the site_id credential.
TEST_F(PlausibleTest, MissingFieldsFailBeforeAnyRequest) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> fields;
    std::string site_id, domain;
    std::string test_field, discover_field, fetch_field;
  } cases[] = {
      {"no key", {{"site_id", "example.com"}}, "example.com", "example.com", "api_key", "api_key", "api_key"},
      {"blank site", {{"api_key", "k"}, {"site_id", " \u00a0"}}, "example.com", "", "site_id", "site_id", ""},
      {"both blank", {{"api_key", " "}, {"site_id", ""}}, "", "", "api_key", "site_id", "api_key"},
      {"site without ids", {{"api_key", "k"}, {"site_id", "example.com"}}, " ", "\t", "", "", "site_id"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProviderCredentials login(c.fields);
    // A copy of the fixture site per case, so the blanked ids do not leak into later cases.
    AnalyticsSite s = site;
    s.provider_site_id = c.site_id;
    s.domain = c.domain;
    fake.clear();
    auto tested = provider.test_credentials(*client, login);
    auto discovered = provider.discover_sites(*client, login);
    auto snapshot = provider.fetch_snapshot(*client, s, login, DateRange::today(), SnapshotDetail::Full);
    auto online = provider.fetch_visitors_online(*client, s, login);
    if (!c.test_field.empty()) {
      ASSERT_FALSE(tested.has_value());
      EXPECT_EQ(tested.error(), ProviderError::missing_field(c.test_field));
      ASSERT_FALSE(discovered.has_value());
      EXPECT_EQ(discovered.error(), ProviderError::missing_field(c.discover_field));
    }
    if (!c.fetch_field.empty()) {
      ASSERT_FALSE(snapshot.has_value());
      EXPECT_EQ(snapshot.error(), ProviderError::missing_field(c.fetch_field));
      ASSERT_FALSE(online.has_value());
      EXPECT_EQ(online.error(), ProviderError::missing_field(c.fetch_field));
    }
    // The no-request check applies only when every call was expected to fail on a missing field.
    // In the other cases some calls legitimately reach the fake.
    if (!c.test_field.empty() && !c.fetch_field.empty()) EXPECT_TRUE(fake.requests().empty());
  }
}

// Discovery confirms the site with a single realtime request. It returns the trimmed domain as the
// id, the name and the domain, and adds no extra fields.
TEST_F(PlausibleTest, DiscoveryVerifiesTheSiteAndAnswersItsTrimmedDomain) {
  creds.set("site_id", "  example.com ");
  auto found = provider.discover_sites(*client, creds);
  ASSERT_TRUE(found.has_value()) << found.error().debug();
  ASSERT_EQ(found->sites.size(), 1u);
  EXPECT_EQ(found->sites[0], (models::DiscoveredSite{"example.com", "example.com", "example.com"}));
  EXPECT_TRUE(found->extra_fields.empty());
  EXPECT_EQ(seen(), std::vector<std::string>{kRealtime});

  // With a key the fake rejects, testing credentials maps the refusal to unauthorized.
  creds.set("api_key", "wrong");
  auto refused = provider.test_credentials(*client, creds);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), ProviderError::unauthorized());
}

// Queued answers are served in order, one per request. An empty list leaves that endpoint on its
// normal answer, which the realtime cases rely on so the query succeeds first.
struct ErrorCase {
  const char* name;
  std::vector<Canned> query;     // answers of the query endpoint
  std::vector<Canned> realtime;  // answers of the realtime endpoint
  ProviderError expected;
};

// A 200 answer carrying an error text is classified by that text: plan wording gives
// plan_required, key or authentication wording gives unauthorized, and anything else becomes
// invalid_response with the text. Non-200 statuses are mapped by code without reading the body.
// The 429 and 503 cases queue three answers because the client retries, and only exhausting those
// attempts yields the listed error.
TEST_F(PlausibleTest, ErrorMapping) {
  const auto plan = ProviderError::plan_required(kPlanText);
  ErrorCase cases[] = {
      {"plan text", {{200, R"({"error":"Your current subscription plan does not include Stats API access"})"}}, {}, plan},
      {"error text of a 400 is not read", {{400, R"({"error":"Please UPGRADE your account"})"}}, {}, ProviderError::invalid_response("provider returned HTTP 400 Bad Request")},
      {"invalid key text", {{200, R"({"error":"Invalid API key"})"}}, {}, ProviderError::unauthorized()},
      {"authentication text", {{200, R"({"error":"Authentication required"})"}}, {}, ProviderError::unauthorized()},
      // Matched in lower case: the Kelvin sign is a capital K there.
      {"invalid key text, Kelvin sign", {{200, "{\"error\":\"INVALID API \xE2\x84\xAA" "EY\"}"}}, {},
       ProviderError::unauthorized()},
      {"other text", {{200, R"({"error":"Site not found"})"}}, {}, ProviderError::invalid_response("Site not found")},
      {"402 query", {{402, R"({"error":"Payment required"})"}}, {}, plan},
      {"402 realtime", {}, {{402, ""}}, plan},
      {"401", {{401, R"({"error":"x"})"}}, {}, ProviderError::unauthorized()},
      {"403 realtime", {}, {{403, ""}}, ProviderError::unauthorized()},
      {"404", {{404, "nope"}}, {}, ProviderError::invalid_response("provider returned HTTP 404 Not Found")},
      {"429 x3", {{429, ""}, {429, ""}, {429, ""}}, {}, ProviderError::rate_limited()},
      {"503 x3", {{503, ""}, {503, ""}, {503, ""}}, {},
       ProviderError::transport("provider returned HTTP 503 Service Unavailable")},
      {"realtime not a count", {}, {{200, "seven"}},
       ProviderError::invalid_response(
           "expected a visitor count from the realtime endpoint, got: (body of 5 bytes not shown)")},
      {"realtime text with 402 is no plan", {}, {{200, "HTTP 402"}},
       ProviderError::invalid_response(
           "expected a visitor count from the realtime endpoint, got: (body of 8 bytes not shown)")},
  };
  // Today at overview touches both endpoints, so one table covers query and realtime failures
  // alike.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.queue_query(c.query);
    fake.queue_realtime(c.realtime);
    logs.clear();
    // Today at overview: one query, then realtime.
    auto snap = provider.fetch_snapshot(*client, site, creds, DateRange::today(), SnapshotDetail::Overview);
    ASSERT_FALSE(snap.has_value());
    EXPECT_EQ(snap.error(), c.expected) << snap.error().debug();
  }
}

TEST_F(PlausibleTest, PlanRefusalLogsTheServiceTextUnchanged) {
  fake.queue_query({{200, R"({"error":"Stats API is not available on your Plan"})"}});
  auto snap = provider.fetch_snapshot(*client, site, creds, DateRange::yesterday(), SnapshotDetail::Overview);
  ASSERT_FALSE(snap.has_value());
  // The caller gets the fixed plan message, while the service's own wording appears only in the
  // log line.
  EXPECT_EQ(snap.error().message(), kPlanText);
  EXPECT_EQ(logs.messages(kPluginTarget),
            std::vector<std::string>{"Plausible refused the request: Stats API is not available on your Plan"});
}

// Bodies that are not JSON, or that match neither the results form nor the error form, become
// invalid_response errors. The detail starts with the decoder's message and ends with the body
// size. A duplicated key disqualifies the form it belongs to.
TEST_F(PlausibleTest, AnswersThatFitNeitherFormAreDecodeFailures) {
  struct Case {
    const char* name;
    std::string body;
    std::string detail_start;
  } cases[] = {
      {"not json", "<html>oops</html>", "[json.exception.parse_error"},
      {"neither", R"({"foo":1})", "data did not match any variant of untagged enum QueryOutcome"},
      {"results twice", R"({"results":[],"results":[]})", "data did not match any variant"},
      {"metrics twice", R"({"results":[{"metrics":[1],"metrics":[2]}]})", "data did not match any variant"},
      {"results not a list", R"({"results":{}})", "data did not match any variant"},
      {"error twice", R"({"error":"a","error":"b"})", "data did not match any variant"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.queue_query({{200, c.body}});
    auto snap = provider.fetch_snapshot(*client, site, creds, DateRange::custom({{2026, 1, 1}, {2026, 1, 2}}),
                                        SnapshotDetail::Overview);
    ASSERT_FALSE(snap.has_value());
    EXPECT_EQ(snap.error().kind, Kind::InvalidResponse);
    EXPECT_TRUE(snap.error().text.starts_with(c.detail_start)) << snap.error().text;
    EXPECT_TRUE(snap.error().text.ends_with("(body of " + std::to_string(c.body.size()) + " bytes not shown)"))
        << snap.error().text;
  }
  // Both keys: a response.
  fake.queue_query({{200, R"({"results":[{"metrics":[5,6]}],"error":"plan"})"}});
  // When both keys are present, the answer is read as results, and the error text is ignored.
  auto both = provider.fetch_snapshot(*client, site, creds, DateRange::yesterday(), SnapshotDetail::Overview);
  ASSERT_TRUE(both.has_value()) << both.error().debug();
  EXPECT_EQ(both->metrics.visitors, 5u);
  // Results given twice but a single error: read as the error.
  fake.queue_query({{200, R"({"results":[],"results":[],"error":"Site not found"})"}});
  auto snap = provider.fetch_snapshot(*client, site, creds, DateRange::yesterday(), SnapshotDetail::Overview);
  ASSERT_FALSE(snap.has_value());
  EXPECT_EQ(snap.error(), ProviderError::invalid_response("Site not found"));
  // A decode failure whose detail holds 402 reads as a plan refusal.
  fake.queue_query({{200, "HTTP 402 from upstream"}});
  snap = provider.fetch_snapshot(*client, site, creds, DateRange::yesterday(), SnapshotDetail::Overview);
  ASSERT_FALSE(snap.has_value());
  EXPECT_EQ(snap.error(), ProviderError::plan_required(kPlanText));
  // The size that stands for the body in the detail is no part of that rule.
  std::string sized = "x" + std::string(401, ' ');
  ASSERT_EQ(sized.size(), 402u);
  fake.queue_query({{200, sized}});
  snap = provider.fetch_snapshot(*client, site, creds, DateRange::yesterday(), SnapshotDetail::Overview);
  ASSERT_FALSE(snap.has_value());
  EXPECT_EQ(snap.error().kind, Kind::InvalidResponse) << snap.error().text;
}

TEST_F(PlausibleTest, OverviewTodayFailsWholeWhenRealtimeFails) {
  // Three 500 answers on realtime exhaust the retries, and the whole overview fails even though
  // the aggregate query succeeded.
  fake.queue_realtime({{500, ""}, {500, ""}, {500, ""}});
  auto snap = provider.fetch_snapshot(*client, site, creds, DateRange::today(), SnapshotDetail::Overview);
  ASSERT_FALSE(snap.has_value());
  EXPECT_EQ(snap.error(), ProviderError::transport("provider returned HTTP 500 Internal Server Error"));
  // Two recorded waits means three attempts, with one sleep between each pair.
  EXPECT_EQ(waits.size(), 2u);
}

TEST_F(PlausibleTest, FirstFailureEndsAFullFetch) {
  // The third query, the first top list, is refused with 401. The fetch stops there: no further
  // top lists and no realtime request.
  fake.queue_query({{200, R"({"results":[]})"}, {200, R"({"results":[]})"}, {401, ""}});
  auto snap = provider.fetch_snapshot(*client, site, creds, DateRange::last7(), SnapshotDetail::Full);
  ASSERT_FALSE(snap.has_value());
  EXPECT_EQ(snap.error(), ProviderError::unauthorized());
  EXPECT_EQ(fake.requests().size(), 3u);  // aggregate, series, first top list; nothing after
}

TEST_F(PlausibleTest, RetriedRealtimeSucceeds) {
  fake.queue_realtime({{503, ""}});
  // After one 503, the default realtime text, with surrounding whitespace and a leading plus,
  // parses as 12. A single 500 ms wait precedes the retry.
  fake.realtime = " \n+12\r\n";
  auto online = provider.fetch_visitors_online(*client, site, creds);
  ASSERT_TRUE(online.has_value()) << online.error().debug();
  EXPECT_EQ(*online, 12u);
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{500ms});
}

TEST_F(PlausibleTest, OddValuesInAnswers) {
  // The visitors string " 12.9 " is read as 12.9 and truncated to 12. The -3 clamps to 0. The
  // unreadable "abc" becomes a 0.0 rate, and " 1.5e1" reads as 15.
  fake.totals = {{"visitors", " 12.9 "}, {"pageviews", -3}, {"bounce_rate", "abc"}, {"visit_duration", " 1.5e1"}};
  // Series rows without a dimension are dropped. A missing or null pageviews value becomes 0, and
  // dates are trimmed. Rows are sorted by date, and equal dates keep their input order, so the row
  // with 3 visitors precedes the one with 7.
  fake.series_rows = Json::array({
      {{"metrics", {1, 2}}, {"dimensions", {"2026-03-03"}}},
      {{"metrics", {3}}, {"dimensions", {"2026-03-01"}}},
      {{"metrics", {9, 9}}, {"dimensions", Json::array()}},
      {{"metrics", {"5", nullptr}}, {"dimensions", {" 2026-03-02 "}}},
      {{"metrics", {7, 7}}, {"dimensions", {"2026-03-01"}}},
  });
  // Top rows keep their input order. A missing share becomes nullopt. Rows are dropped when
  // visitors is null, when the name is blank, or when the name is a boolean. A numeric name is
  // rendered as its digits, so the 404 row stays with 3 visitors and a 2.0 share.
  fake.top_rows["event:page"] = Json::array({
      {{"metrics", {10, 50}}, {"dimensions", {"/a"}}},
      {{"metrics", {10}}, {"dimensions", {"/no-share"}}},
      {{"metrics", {nullptr, 10}}, {"dimensions", {"/no-visitors"}}},
      {{"metrics", {4, 1}}, {"dimensions", {"  "}}},
      {{"metrics", {3, 2}}, {"dimensions", {404}}},
      {{"metrics", {3, 2}}, {"dimensions", {true}}},
  });
  auto snap = provider.fetch_snapshot(*client, site, creds, DateRange::last30(), SnapshotDetail::Full);
  ASSERT_TRUE(snap.has_value()) << snap.error().debug();
  EXPECT_EQ(snap->metrics.visitors, 12u);
  EXPECT_EQ(snap->metrics.pageviews, 0u);
  EXPECT_EQ(snap->metrics.bounce_rate, 0.0);
  EXPECT_EQ(snap->metrics.avg_duration, 15.0);
  EXPECT_EQ(snap->visitors_timeseries, (std::vector<TimeseriesPoint>{{"2026-03-01", 3, 0},
                                                                    {"2026-03-01", 7, 7},
                                                                    {"2026-03-02", 5, 0},
                                                                    {"2026-03-03", 1, 2}}));
  EXPECT_EQ(snap->top_pages, (std::vector<RankedItem>{{"/a", 10, 50.0}, {"/no-share", 10, std::nullopt}, {"404", 3, 2.0}}));
}

TEST_F(PlausibleTest, EmptyAggregateGivesZeros) {
  // Only the aggregate answer is overridden. An empty results list yields zero metrics, and
  // visitors online still comes from the default realtime answer of 7.
  fake.queue_query({{200, R"({"results":[]})"}});
  auto snap = provider.fetch_snapshot(*client, site, creds, DateRange::yesterday(), SnapshotDetail::Full);
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->metrics, (models::CoreMetrics{0, 0, 0, 0, 7}));
}

TEST_F(PlausibleTest, NoSecretReachesTheLog) {
  // A port that refuses connections forces a transport failure, which is logged. Neither the key
  // nor even the site_id parameter name may appear in the log or in the error's debug text.
  auto port = testing::refused_port();
  set_endpoints_for_testing({"http://127.0.0.1:" + std::to_string(port)});
  auto online = provider.fetch_visitors_online(*client, site, creds);
  ASSERT_FALSE(online.has_value());
  EXPECT_EQ(online.error().kind, Kind::Transport);
  EXPECT_FALSE(logs.lines().empty());
  EXPECT_EQ(logs.all().find(fake.api_key), std::string::npos);
  EXPECT_EQ(logs.all().find("site_id"), std::string::npos);
  EXPECT_EQ(online.error().debug().find(fake.api_key), std::string::npos);
}

// A malformed answer may hold a token: its decode warning and its error
// give the position and the size, never the answer's text.
TEST_F(PlausibleTest, MalformedAnswersAreNotQuoted) {
  const std::string token = "pk_live_4f9a8b7c6d5e4f3a2b1c";
  struct Case {
    const char* name;
    std::vector<Canned> query, realtime;
  } cases[] = {
      {"broken query answer", {{200, R"({"results":[{"metrics":[1]}],"note":")" + token + R"(" oops})"}}, {}},
      {"unfinished text", {{200, R"({"error":")" + token}}, {}},
      {"big number", {{200, R"({"results":[{"metrics":[1e999999]}],"k":")" + token + R"("})"}}, {}},
      {"not a record", {{200, R"({"other":")" + token + R"("})"}}, {}},
      {"realtime", {{200, R"({"results":[{"metrics":[1,2,3,4]}]})"}}, {{200, token}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A capture local to each case, so every case inspects only its own log lines.
    LogCapture log;
    fake.queue_query(c.query);
    fake.queue_realtime(c.realtime);
    // Each case must end as invalid_response with the size suffix. That covers an unterminated
    // text, a number too large to decode, an object of neither form, and a realtime body that is
    // not a count after a good query.
    auto snap = provider.fetch_snapshot(*client, site, creds, DateRange::today(), SnapshotDetail::Overview);
    ASSERT_FALSE(snap.has_value());
    EXPECT_EQ(snap.error().kind, Kind::InvalidResponse);
    EXPECT_NE(snap.error().text.find("bytes not shown)"), std::string::npos) << snap.error().text;
    EXPECT_EQ(snap.error().debug().find(token), std::string::npos) << snap.error().debug();
    EXPECT_EQ(log.all().find(token), std::string::npos) << log.all();
  }
}

TEST_F(PlausibleTest, NestingDepthTable) {
  for (std::size_t depth : testing::kDepthCases) {
    SCOPED_TRACE(depth);
    // A nested dimension value: the row object, its list and the answer around it.
    auto body = testing::nested_in(R"({"results":[{"metrics":[3,4],"dimensions":[)", 4, "]}]}", depth);
    auto outcome = read_query_outcome(body);
    // Decoding succeeds exactly for the depths within_limit accepts. Past 512 levels it fails with
    // a fixed message.
    ASSERT_EQ(outcome.has_value(), testing::within_limit(depth));
    if (!outcome) {
      EXPECT_EQ(outcome.error(), "the JSON value nests deeper than 512 levels");
    }
    fake.queue_query({{200, body}});
    auto snap = provider.fetch_snapshot(*client, site, creds, DateRange::custom({{2026, 1, 1}, {2026, 1, 2}}),
                                        SnapshotDetail::Overview);
    // The same depth rule carries through a real fetch, where the message gains the usual
    // body-size suffix.
    ASSERT_EQ(snap.has_value(), testing::within_limit(depth)) << (snap ? "" : snap.error().debug());
    if (!snap) {
      EXPECT_EQ(snap.error(), ProviderError::invalid_response("the JSON value nests deeper than 512 levels (body of " +
                                                              std::to_string(body.size()) + " bytes not shown)"));
    }
  }
}

TEST_F(PlausibleTest, DeepLinkNamesTheDomainAsOnePathSegment) {
  // With no override, deep links use the public Plausible host.
  set_endpoints_for_testing({});
  EXPECT_EQ(provider.deep_link(site), "https://plausible.io/example.com");
  site.domain = "shop.example.com";
  EXPECT_EQ(provider.deep_link(site), "https://plausible.io/shop.example.com");
  // The domain is percent-encoded as a single path segment: the space, slashes, "?", "=" and "#"
  // are escaped while dots stay. So "../settings" cannot climb out of the site's path.
  site.domain = "a b/../settings?x=1#f";
  EXPECT_EQ(provider.deep_link(site), "https://plausible.io/a%20b%2F..%2Fsettings%3Fx%3D1%23f");
}

TEST(PlausibleStatic, Description) {
  PlausibleProvider p;
  EXPECT_EQ(p.id(), models::Provider::Plausible);
  EXPECT_STREQ(p.display_name(), "Plausible");
  EXPECT_TRUE(p.capabilities().supports_visitors_online);
  EXPECT_FALSE(p.capabilities().needs_self_hosted_url);
  // At most two refreshes may run at once for this provider. Its single credential mode has a
  // secret key field and a non-secret Domain field, and it does not discover sites.
  EXPECT_EQ(p.max_concurrent_refreshes(), 2u);
  auto& modes = p.credential_modes();
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_STREQ(modes[0].id, "api_key");
  EXPECT_FALSE(modes[0].discovers_sites);
  ASSERT_EQ(modes[0].fields.size(), 2u);
  EXPECT_STREQ(modes[0].fields[0].key, "api_key");
  EXPECT_TRUE(modes[0].fields[0].secret);
  EXPECT_STREQ(modes[0].fields[1].key, "site_id");
  EXPECT_STREQ(modes[0].fields[1].label, "Domain");
  EXPECT_FALSE(modes[0].fields[1].secret);
}

// ---- Value rules ---------------------------------------------------------------

TEST(PlausibleValues, RealtimeCount) {
  // A realtime count is trimmed decimal digits with at most one leading plus, fitting in 32 bits.
  // 4294967295 is accepted and one more is rejected. An empty text, a minus sign, a fraction, an
  // exponent, a doubled sign or inner spaces all give nullopt.
  struct Case {
    std::string text;
    std::optional<std::uint32_t> count;
  } cases[] = {
      {"7", 7u},          {" 7 \n\t", 7u},       {"+7", 7u},        {"0", 0u},
      {"4294967295", 4294967295u},                {"4294967296", std::nullopt},
      {"", std::nullopt}, {"  ", std::nullopt},  {"-1", std::nullopt}, {"7.0", std::nullopt},
      {"1e3", std::nullopt}, {"++7", std::nullopt}, {"+", std::nullopt}, {"7 7", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(parse_realtime(c.text), c.count) << "'" << c.text << "'";
}

TEST(PlausibleValues, MetricReading) {
  std::vector<std::string> names = {"visitors", "pageviews", "bounce_rate", "visitors"};
  std::vector<Json> values = {Json(" 12.5 "), Json(3), Json("abc")};
  // Names and values are paired by position. "visitors" appears twice, and the read returns 12.5
  // from the first position, since the later one has no value.
  MetricSet m(names, values);
  EXPECT_EQ(m.read("visitors"), 12.5);
  EXPECT_EQ(m.read("pageviews"), 3.0);
  EXPECT_EQ(m.read("bounce_rate"), std::nullopt);
  EXPECT_EQ(m.read("visit_duration"), std::nullopt);  // not asked for
  std::vector<Json> short_row = {Json(1)};
  // A name whose position lies past the end of the row reads as nullopt rather than failing.
  EXPECT_EQ(MetricSet(names, short_row).read("pageviews"), std::nullopt);

  // Strings parse as decimal with an optional sign, an exponent, or a bare leading or trailing
  // dot. 1e400 overflows to infinity and 1e-400 underflows to 0. A comma, a hex prefix, a doubled
  // sign and NaN with a payload are rejected. Booleans, null and lists are never read as numbers.
  struct Case {
    Json value;
    std::optional<double> read;
  } cases[] = {
      {"1e3", 1000.0}, {"-2.5", -2.5}, {"+4", 4.0}, {".5", 0.5}, {"5.", 5.0},
      {"1e400", std::numeric_limits<double>::infinity()}, {"1e-400", 0.0},
      {"", std::nullopt}, {"1,5", std::nullopt}, {"0x10", std::nullopt}, {"+-1", std::nullopt},
      {"nan(1)", std::nullopt}, {"nanx", std::nullopt}, {"-Infinity", -std::numeric_limits<double>::infinity()},
      {true, std::nullopt}, {nullptr, std::nullopt}, {Json::array({1}), std::nullopt},
  };
  std::vector<std::string> one = {"v"};
  // NaN spellings are accepted regardless of case, sign or surrounding spaces. They are checked
  // with isnan because NaN never equals itself, so the table comparison would fail.
  for (const char* nan : {"NaN", "nan", " -nan "}) {
    std::vector<Json> row = {Json(nan)};
    auto v = MetricSet(one, row).read("v");
    ASSERT_TRUE(v.has_value()) << nan;
    EXPECT_TRUE(std::isnan(*v)) << nan;
  }
  for (auto& c : cases) {
    std::vector<Json> row = {c.value};
    EXPECT_EQ(MetricSet(one, row).read("v"), c.read) << c.value.dump();
  }
}

TEST(PlausibleValues, Counts) {
  // A count truncates toward zero, so 12.9 gives 12. Negatives and NaN give 0, while 1e30 and
  // infinity saturate at the largest 64-bit value.
  EXPECT_EQ(count(12.9), 12u);
  EXPECT_EQ(count(-3), 0u);
  EXPECT_EQ(count(std::nan("")), 0u);
  EXPECT_EQ(count(1e30), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(count(std::numeric_limits<double>::infinity()), std::numeric_limits<std::uint64_t>::max());
}

TEST(PlausibleValues, QueryBodyKeysAreAlphabetical) {
  // The spec holds metrics, dimensions and a top-list flag. The flag adds the visitors-descending
  // order and the five-row limit, and the output keys come out in alphabetical order.
  auto body = query_body("example.com", {{"visitors", "percentage"}, {"visit:source"}, true}, "7d");
  EXPECT_EQ(body.dump(),
            R"({"date_range":"7d","dimensions":["visit:source"],"metrics":["visitors","percentage"],)"
            R"("order_by":[["visitors","desc"]],"pagination":{"limit":5},"site_id":"example.com"})");
  // With empty dimensions and the flag off, the dimensions, order_by and pagination keys are left
  // out entirely.
  auto plain = query_body("a.com", {{"visitors"}, {}, false}, Json::array({"2026-01-01", "2026-01-01"}));
  EXPECT_EQ(plain.dump(), R"({"date_range":["2026-01-01","2026-01-01"],"metrics":["visitors"],"site_id":"a.com"})");
}

}  // namespace
}  // namespace glimmerdash::providers::plausible
