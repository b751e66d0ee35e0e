// The Clicky connector over real HTTP against the fake Clicky on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "fake_clicky.hpp"
#include "providers/clicky/clicky.hpp"

namespace glimmerdash::providers::clicky {
namespace {

using glimmerdash::testing::Canned;
using glimmerdash::testing::CapturedLog;
using glimmerdash::testing::FakeClicky;
using glimmerdash::testing::QueryPairs;
using glimmerdash::testing::ScopedTz;
using glimmerdash::testing::block;
using glimmerdash::testing::daily_block;
using glimmerdash::testing::kAnswerNormally;
using glimmerdash::testing::value_block;
using models::CalendarDate;
using models::DateRange;
using models::ProviderCredentials;
using models::SnapshotDetail;
using Kind = ProviderError::Kind;

constexpr const char* kFullTypes =
    "visitors,actions-pageviews,bounce-rate,time-average,pages,traffic-sources,countries,web-browsers,"
    "visitors-online";

// Today in the zone TZ names, computed apart from the code under test.
CalendarDate local_today_by_libc() {
  ::tzset();
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  return {tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday)};
}

CalendarDate days_before(CalendarDate d, int days) {
  using namespace std::chrono;
  year_month_day ymd{sys_days(year(d.year) / month(d.month) / day(d.day)) - std::chrono::days(days)};
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day())};
}

QueryPairs stats_query(const std::string& type, const std::string& date, QueryPairs extra = {}) {
  QueryPairs q = {{"site_id", "101"}, {"sitekey", "abc"}, {"type", type}, {"date", date}, {"output", "json"}};
  q.insert(q.end(), extra.begin(), extra.end());
  return q;
}

class ClickyConnector : public ::testing::Test {
 protected:
  void SetUp() override {
    client = glimmerdash::testing::test_client();
    ASSERT_TRUE(client);
    fake.accept_site("101", "abc");
    fake.set_block("visitors", value_block("visitors", "1,234"),
                   daily_block("visitors", {{"2025-03-30", 7}, {"2025-03-29", "12.7"}}));
    fake.set_block("actions-pageviews", value_block("actions-pageviews", 2000),
                   daily_block("actions-pageviews", {{"2025-03-29", 30}, {"2025-03-31", 1}}));
    fake.set_block("bounce-rate", value_block("bounce-rate", "41.5"));
    fake.set_block("time-average", value_block("time-average", 73));
    fake.set_block("visitors-online", value_block("visitors-online", 5));
    fake.set_block("pages", block("pages", Json::array({Json{{"title", "/home"}, {"value", "10"},
                                                             {"value_percent", "50.5"}, {"url", "https://x/"}},
                                                        Json{{"title", " "}, {"value", 3}},
                                                        Json{{"title", "/blog"}, {"value", -4}}})));
    fake.set_block("traffic-sources", block("traffic-sources", Json::array({Json{{"title", "Search"}, {"value", 8}}})));
    fake.set_block("countries", block("countries", Json::array({Json{{"title", "Chile"}, {"value", 2}}})));
    fake.set_block("web-browsers", block("web-browsers", Json::array({Json{{"title", "Firefox"}, {"value", 1}}})));
    site.id = "site-1";
    site.provider_site_id = "101";
    site.name = "Shop";
  }

  // The stored key carries blanks a paste left behind; Clicky must see it trimmed.
  ProviderCredentials login{std::map<std::string, std::string>{{"sitekey", " abc\t"}, {"site_id", "101"}}};
  FakeClicky fake;
  std::shared_ptr<http::HttpClient> client;
  models::AnalyticsSite site;
};

TEST_F(ClickyConnector, SnapshotRequestsAndFieldsForEveryPeriodAndDetail) {
  CalendarDate today = local_today_by_libc();
  CalendarDate start = days_before(today, 10), end = days_before(today, 1);
  DateRange custom = DateRange::custom({start, end});
  std::string custom_param = start.to_string() + "," + end.to_string();
  const std::vector<models::TimeseriesPoint> series = {
      {"2025-03-29", 12, 30}, {"2025-03-30", 7, 0}, {"2025-03-31", 0, 1}};

  struct Case {
    DateRange range;
    SnapshotDetail detail;
    std::vector<QueryPairs> requests;
    std::uint64_t visitors, pageviews;
    std::optional<std::uint32_t> online;
    bool has_series;
  };
  const std::string overview_types = "visitors,actions-pageviews";
  const Case cases[] = {
      {DateRange::today(), SnapshotDetail::Overview,
       {stats_query("visitors,actions-pageviews,visitors-online", "today")}, 1234, 2000, 5, false},
      {DateRange::yesterday(), SnapshotDetail::Overview, {stats_query(overview_types, "yesterday")}, 1234, 2000,
       std::nullopt, false},
      {DateRange::last7(), SnapshotDetail::Overview, {stats_query(overview_types, "last-7-days", {{"daily", "1"}})},
       0, 0, std::nullopt, true},
      {DateRange::last30(), SnapshotDetail::Overview,
       {stats_query(overview_types, "last-30-days", {{"daily", "1"}})}, 0, 0, std::nullopt, true},
      {custom, SnapshotDetail::Overview, {stats_query(overview_types, custom_param)}, 1234, 2000, std::nullopt,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range.fmt());
    fake.clear();
    auto snap = provider().fetch_snapshot(*client, site, login, c.range, c.detail);
    ASSERT_TRUE(snap) << snap.error().debug();
    EXPECT_EQ(fake.queries(), c.requests);
    EXPECT_EQ(snap->site_id, "site-1");
    EXPECT_EQ(snap->date_range, c.range);
    EXPECT_EQ(snap->detail, c.detail);
    EXPECT_TRUE(snap->fetched_at.ends_with("+00:00")) << snap->fetched_at;
    EXPECT_EQ(snap->metrics.visitors, c.visitors);
    EXPECT_EQ(snap->metrics.pageviews, c.pageviews);
    EXPECT_EQ(snap->metrics.visitors_online, c.online);
    EXPECT_EQ(snap->metrics.bounce_rate, 0);
    EXPECT_EQ(snap->metrics.avg_duration, 0);
    EXPECT_TRUE(snap->top_pages.empty() && snap->top_sources.empty() && snap->top_countries.empty() &&
                snap->top_browsers.empty());
    EXPECT_EQ(snap->visitors_timeseries, c.has_series ? series : std::vector<models::TimeseriesPoint>{});
  }

  // The full detail: the nine-type request, then the daily one, for every period.
  for (const auto& [range, param] : std::vector<std::pair<DateRange, std::string>>{
           {DateRange::today(), "today"}, {DateRange::last7(), "last-7-days"}, {custom, custom_param}}) {
    SCOPED_TRACE(range.fmt());
    fake.clear();
    auto snap = provider().fetch_snapshot(*client, site, login, range, SnapshotDetail::Full);
    ASSERT_TRUE(snap) << snap.error().debug();
    EXPECT_EQ(fake.queries(), (std::vector<QueryPairs>{stats_query(kFullTypes, param, {{"limit", "5"}}),
                                                       stats_query(overview_types, param, {{"daily", "1"}})}));
    EXPECT_EQ(snap->detail, SnapshotDetail::Full);
    EXPECT_EQ(snap->metrics, (models::CoreMetrics{1234, 2000, 41.5, 73, 5}));
    EXPECT_EQ(snap->top_pages, (std::vector<models::RankedItem>{{"/home", 10, 50.5}, {"/blog", 0, std::nullopt}}));
    EXPECT_EQ(snap->top_sources, (std::vector<models::RankedItem>{{"Search", 8, std::nullopt}}));
    EXPECT_EQ(snap->top_countries, (std::vector<models::RankedItem>{{"Chile", 2, std::nullopt}}));
    EXPECT_EQ(snap->top_browsers, (std::vector<models::RankedItem>{{"Firefox", 1, std::nullopt}}));
    EXPECT_EQ(snap->visitors_timeseries, series);
  }
}

TEST_F(ClickyConnector, FullSnapshotFailsWhenTheDailyRequestFails) {
  fake.queue({kAnswerNormally, ""});
  fake.queue({404, "nope"});
  auto snap = provider().fetch_snapshot(*client, site, login, DateRange::today(), SnapshotDetail::Full);
  ASSERT_FALSE(snap);
  EXPECT_EQ(snap.error(), ProviderError::invalid_response("provider returned HTTP 404 Not Found"));
  EXPECT_EQ(fake.requests().size(), 2u);
}

TEST_F(ClickyConnector, MissingBlocksGiveZerosAndNone) {
  fake.queue({200, R"([{"type":"visitors","dates":[]},{"type":"visitors-online","dates":[{"items":[]}]}])"});
  auto snap = provider().fetch_snapshot(*client, site, login, DateRange::today(), SnapshotDetail::Overview);
  ASSERT_TRUE(snap) << snap.error().debug();
  EXPECT_EQ(snap->metrics, (models::CoreMetrics{0, 0, 0, 0, std::nullopt}));
}

TEST_F(ClickyConnector, VisitorsOnline) {
  struct Case {
    const char* body;
    std::optional<std::uint32_t> online;
  };
  const Case cases[] = {
      {"[]", std::nullopt},
      {R"([{"type":"visitors-online","dates":[{"items":[]}]}])", std::nullopt},
      {R"([{"type":"visitors-online","dates":[{"items":[{"value":"abc"}]}]}])", std::nullopt},
      {R"([{"type":"visitors-online","dates":[{"items":[{"value":5000000000}]}]}])", 4294967295u},
      {R"([{"type":"visitors-online","dates":[{"items":[{"value":-2}]}]}])", 0u},
      {R"([{"type":"visitors-online","dates":[{"items":[{"value":"17"}]}]}])", 17u},
  };
  for (const auto& c : cases) {
    fake.clear();
    fake.queue({200, c.body});
    auto online = provider().fetch_visitors_online(*client, site, login);
    ASSERT_TRUE(online) << c.body << ": " << online.error().debug();
    EXPECT_EQ(*online, c.online) << c.body;
    EXPECT_EQ(fake.queries(), std::vector<QueryPairs>{stats_query("visitors-online", "today")});
  }
}

TEST_F(ClickyConnector, ErrorAnswersAndStatuses) {
  struct Case {
    Canned answer;
    ProviderError expected;
  };
  const Case cases[] = {
      {{200, R"({"error":"Invalid sitekey"})"}, ProviderError::unauthorized()},
      {{200, R"([{"error":"x"},{"error":"No ACCESS to this site"}])"}, ProviderError::unauthorized()},
      {{200, R"({"error":"Too many requests"})"}, ProviderError::invalid_response("Too many requests")},
      {{401, "{}"}, ProviderError::unauthorized()},
      {{403, "{}"}, ProviderError::unauthorized()},
      {{402, "{}"}, ProviderError::invalid_response("provider returned HTTP 402 Payment Required")},
      {{404, "{}"}, ProviderError::invalid_response("provider returned HTTP 404 Not Found")},
  };
  for (const auto& c : cases) {
    fake.clear();
    fake.queue(c.answer);
    auto online = provider().fetch_visitors_online(*client, site, login);
    ASSERT_FALSE(online) << c.answer.body;
    EXPECT_EQ(online.error(), c.expected) << c.answer.status << " " << c.answer.body;
    EXPECT_EQ(fake.requests().size(), 1u) << "not retried";
  }
  fake.queue({200, R"({"status":"fine"})"});
  auto unreadable = provider().fetch_visitors_online(*client, site, login);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind, Kind::InvalidResponse);
  EXPECT_TRUE(unreadable.error().text.starts_with("could not read the Clicky response: ")) << unreadable.error().text;
}

TEST_F(ClickyConnector, RateLimitIsRetriedThenReported) {
  for (int i = 0; i < 3; ++i) fake.queue({429, ""});
  CapturedLog log;
  auto online = provider().fetch_visitors_online(*client, site, login);
  ASSERT_FALSE(online);
  EXPECT_EQ(online.error(), ProviderError::rate_limited());
  EXPECT_EQ(fake.requests().size(), 3u);
  // The retry warnings name the address but never its query, which holds the key.
  EXPECT_EQ(log.messages("glimmerdash_lib::providers::http").size(), 2u);
  EXPECT_EQ(log.all().find("abc"), std::string::npos) << log.all();
  EXPECT_EQ(log.all().find("sitekey"), std::string::npos) << log.all();
}

TEST_F(ClickyConnector, SiteKeyIsTrimmedWhereverItIsSent) {
  // A per-site entry from an account discovery, pasted with blanks around it.
  ProviderCredentials account{std::map<std::string, std::string>{
      {"username", "u"}, {"password", "p"}, {"sitekey:101", "\u00A0abc "}}};
  ASSERT_TRUE(provider().fetch_snapshot(*client, site, account, DateRange::today(), SnapshotDetail::Overview));
  ASSERT_TRUE(provider().fetch_snapshot(*client, site, account, DateRange::yesterday(), SnapshotDetail::Full));
  ASSERT_TRUE(provider().fetch_visitors_online(*client, site, account));
  ASSERT_TRUE(ClickyProvider::fetch_report(*client, "pages", reports::ReportKind::Ranked, site, account,
                                           DateRange::today(), ReportPaging::all()));
  ASSERT_TRUE(provider().test_credentials(*client, login));
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 6u);
  for (const auto& r : seen) EXPECT_EQ(r.query.at(1), (std::pair<std::string, std::string>{"sitekey", "abc"}));
}

TEST_F(ClickyConnector, AccountLoginWithoutDiscoveredKeysCannotFetch) {
  ProviderCredentials account{std::map<std::string, std::string>{{"username", "u"}, {"password", "p"}}};
  auto snap = provider().fetch_snapshot(*client, site, account, DateRange::today(), SnapshotDetail::Overview);
  ASSERT_FALSE(snap);
  EXPECT_EQ(snap.error(), ProviderError::missing_field("sitekey"));
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ClickyConnector, SiteKeyLoginTest) {
  fake.accept_site("7", "abc");
  ProviderCredentials padded{std::map<std::string, std::string>{{"site_id", " 7 "}, {"sitekey", " abc "}}};
  ASSERT_TRUE(provider().test_credentials(*client, padded));  // the fake answers [] for an empty type list
  EXPECT_EQ(fake.queries(), (std::vector<QueryPairs>{{{"site_id", "7"}, {"sitekey", "abc"},
                                                      {"type", "visitors-online"}, {"date", "today"},
                                                      {"output", "json"}}}));
  ProviderCredentials wrong{std::map<std::string, std::string>{{"site_id", "7"}, {"sitekey", "nope"}}};
  EXPECT_EQ(provider().test_credentials(*client, wrong).error(), ProviderError::unauthorized());
  ProviderCredentials no_id{std::map<std::string, std::string>{{"sitekey", "abc"}}};
  fake.clear();
  EXPECT_EQ(provider().test_credentials(*client, no_id).error(), ProviderError::missing_field("site_id"));
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ClickyConnector, AccountDiscovery) {
  fake.set_account("me@example.com", " pass word ", R"([
      {"site_id":101,"sitekey":"k101 ","nickname":"  ","hostname":" shop "},
      {"site_id":" 42 ","sitekey":"k42","nickname":" Blog ","hostname":"blog.example"},
      {"site_id":null,"sitekey":"x"},
      {"sitekey":"y"},
      {"site_id":true},
      {"site_id":"9","sitekey":"   ","nickname":"","hostname":null},
      {"site_id":101,"sitekey":"k101-new"}])");
  ProviderCredentials account{
      std::map<std::string, std::string>{{"username", "me@example.com"}, {"password", " pass word "}}};
  CapturedLog log;
  auto found = provider().discover_sites(*client, account);
  ASSERT_TRUE(found) << found.error().debug();
  EXPECT_EQ(fake.requests().at(0).path, "/api/account/sites");
  EXPECT_EQ(fake.queries(), (std::vector<QueryPairs>{{{"username", "me@example.com"}, {"password", " pass word "},
                                                      {"output", "json"}}}));
  EXPECT_EQ(found->sites, (std::vector<models::DiscoveredSite>{{"101", "shop", "shop"},
                                                               {"42", "Blog", "blog.example"},
                                                               {"9", "Clicky site 9", ""},
                                                               {"101", "Clicky site 101", ""}}));
  EXPECT_EQ(found->extra_fields,
            (std::map<std::string, std::string>{{"sitekey:101", "k101-new"}, {"sitekey:42", "k42"}}));
  auto warnings = log.messages(kLogTarget);
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), "skipping Clicky site with no usable site_id"), 3);
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), "Clicky site 9 returned no sitekey; it cannot be fetched"), 1);
  EXPECT_EQ(log.all().find("pass word"), std::string::npos);

  // The same test passes the login and drops what it found.
  fake.clear();
  EXPECT_TRUE(provider().test_credentials(*client, account));
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(ClickyConnector, AccountDiscoveryAnswers) {
  ProviderCredentials account{std::map<std::string, std::string>{{"username", "u"}, {"password", "p"}}};
  fake.set_account("u", "p", R"({"status":"ok","sites":[{"site_id":"5","sitekey":"k"}]})");
  auto wrapped = provider().discover_sites(*client, account);
  ASSERT_TRUE(wrapped) << wrapped.error().debug();
  EXPECT_EQ(wrapped->sites, (std::vector<models::DiscoveredSite>{{"5", "Clicky site 5", ""}}));

  fake.set_account("u", "p", "[]");
  auto none = provider().discover_sites(*client, account);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->sites.empty() && none->extra_fields.empty());

  for (const char* body : {R"({"status":"ok"})", R"({"sites":"none"})", "<html></html>"}) {
    fake.set_account("u", "p", body);
    auto bad = provider().discover_sites(*client, account);
    ASSERT_FALSE(bad) << body;
    EXPECT_EQ(bad.error().kind, Kind::InvalidResponse) << body;
    EXPECT_TRUE(bad.error().text.starts_with("could not read the Clicky site list: ")) << bad.error().text;
  }

  // A broken site list is reported without quoting it: it holds the sites' keys.
  fake.set_account("u", "p", R"([{"site_id":1,"sitekey":"topsecret\q"}])");
  auto broken = provider().discover_sites(*client, account);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().text.starts_with("could not read the Clicky site list: ")) << broken.error().text;
  EXPECT_EQ(broken.error().debug().find("topsecret"), std::string::npos) << broken.error().debug();

  CapturedLog log;
  ProviderCredentials wrong{std::map<std::string, std::string>{{"username", "u"}, {"password", "bad"}}};
  auto refused = provider().discover_sites(*client, wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ProviderError::unauthorized());
  EXPECT_EQ(log.messages(kLogTarget),
            std::vector<std::string>{"Clicky refused the account login: Invalid username or password"});

  ProviderCredentials no_password{std::map<std::string, std::string>{{"username", "u"}}};
  fake.clear();
  EXPECT_EQ(provider().discover_sites(*client, no_password).error(), ProviderError::missing_field("password"));
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ClickyConnector, SiteKeyDiscovery) {
  ProviderCredentials one{std::map<std::string, std::string>{{"site_id", " 101 "}, {"sitekey", "abc"}, {"domain", " "}}};
  auto found = provider().discover_sites(*client, one);
  ASSERT_TRUE(found) << found.error().debug();
  EXPECT_EQ(found->sites, (std::vector<models::DiscoveredSite>{{"101", "Clicky site 101", ""}}));
  EXPECT_TRUE(found->extra_fields.empty());
  EXPECT_EQ(fake.requests().size(), 1u);

  one.set("domain", " shop.example ");
  found = provider().discover_sites(*client, one);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->sites, (std::vector<models::DiscoveredSite>{{"101", "shop.example", "shop.example"}}));

  one.set("sitekey", "wrong");
  EXPECT_EQ(provider().discover_sites(*client, one).error(), ProviderError::unauthorized());
}

TEST_F(ClickyConnector, CustomPeriodLimitFollowsTheLocalZone) {
  // Together these two zones differ from UTC's date at every hour of the day.
  for (const char* tz : {"<+14>-14", "<-11>11", "UTC"}) {
    SCOPED_TRACE(tz);
    ScopedTz zone(tz);
    CalendarDate today = local_today_by_libc();
    CalendarDate oldest = days_before(today, 365), too_old = days_before(today, 366);
    fake.clear();
    auto ok = provider().fetch_snapshot(*client, site, login, DateRange::custom({oldest, today}),
                                        SnapshotDetail::Overview);
    ASSERT_TRUE(ok) << ok.error().debug();
    EXPECT_EQ(fake.queries().at(0).at(3).second, oldest.to_string() + "," + today.to_string());

    fake.clear();
    auto refused = ClickyProvider::fetch_report(*client, "pages", reports::ReportKind::Ranked, site, login,
                                                DateRange::custom({too_old, today}), ReportPaging::all());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ProviderError::plan_required(
                                   "Clicky keeps at most 366 days of history (31 days on a free plan), and " +
                                   too_old.to_string() + " is 367 days ago. Pick a later start date."));
    EXPECT_TRUE(fake.requests().empty());
  }
}

TEST_F(ClickyConnector, FailedConnectionLeaksNoLogin) {
  std::string closed;
  {
    FakeClicky gone;  // takes a port, then frees it
    closed = gone.base_url();
  }
  set_endpoints_for_testing({closed, closed});
  ProviderCredentials account{
      std::map<std::string, std::string>{{"username", "who"}, {"password", "hunter2-secret"}}};
  CapturedLog log;
  auto found = provider().discover_sites(*client, account);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind, Kind::Transport);
  std::string all = log.all() + found.error().text + found.error().debug();
  EXPECT_FALSE(log.all().empty());
  for (const char* secret : {"hunter2-secret", "password=", "username=", "/api/account/sites?"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in: " << all;
}

TEST(ClickyStatic, IdentityModesAndDeepLink) {
  const ClickyProvider& p = provider();
  EXPECT_EQ(p.id(), models::Provider::Clicky);
  EXPECT_STREQ(p.display_name(), "Clicky");
  EXPECT_TRUE(p.capabilities().supports_visitors_online);
  EXPECT_FALSE(p.capabilities().needs_self_hosted_url);
  EXPECT_EQ(p.max_concurrent_refreshes(), 4u);
  const auto& modes = p.credential_modes();
  ASSERT_EQ(modes.size(), 2u);
  EXPECT_STREQ(modes[0].id, "sitekey");
  EXPECT_STREQ(modes[0].description,
               "Add one site with its own key (no password needed). Adding several sites? "
               "\u201CAccount login\u201D imports them all at once.");
  EXPECT_FALSE(modes[0].discovers_sites);
  ASSERT_EQ(modes[0].fields.size(), 3u);
  EXPECT_STREQ(modes[0].fields[0].help, "Clicky \u2192 Preferences \u2192 Site, shown next to the site key.");
  EXPECT_TRUE(modes[0].fields[1].secret);
  EXPECT_TRUE(std::string(modes[0].fields[2].help).starts_with("e.g. "));
  EXPECT_STREQ(modes[1].id, "account");
  EXPECT_TRUE(modes[1].discovers_sites);
  ASSERT_EQ(modes[1].fields.size(), 2u);
  EXPECT_STREQ(modes[1].fields[0].label, "Username or email");
  EXPECT_TRUE(modes[1].fields[1].secret);

  models::AnalyticsSite site;
  site.provider_site_id = "101";
  EXPECT_EQ(p.deep_link(site), "https://clicky.com/stats/visitors?site_id=101");
  // A stored id cannot add query pairs or leave the query.
  site.provider_site_id = "1&x=2 #y";
  EXPECT_EQ(p.deep_link(site), "https://clicky.com/stats/visitors?site_id=1%26x%3D2%20%23y");
}

}  // namespace
}  // namespace glimmerdash::providers::clicky
