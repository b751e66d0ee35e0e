// Clicky report rows: the request of each paging choice and the reading of
// ranked, visitors-list and actions-list answers, over real HTTP.
#include <gtest/gtest.h>

#include "fake_clicky.hpp"
#include "providers/clicky/clicky.hpp"
#include "reports/rows/rows.hpp"
#include "support/deep_json.hpp"

namespace glimmerdash::providers::clicky {
namespace {

using glimmerdash::testing::CapturedLog;
using glimmerdash::testing::FakeClicky;
using glimmerdash::testing::QueryPairs;
using models::DateRange;
using models::ProviderCredentials;
using reports::ActionRow;
using reports::RankedRow;
using reports::ReportKind;
using reports::ReportRows;
using reports::VisitorRow;

// Each test gets a fresh FakeClicky, whose constructor starts the loopback server and points the
// Clicky endpoints at it. The fake is declared before the client, so it is destroyed after the
// client, and its destructor clears the endpoints.
class ClickyReports : public ::testing::Test {
 protected:
  void SetUp() override {
    client = glimmerdash::testing::test_client();
    ASSERT_TRUE(client);
    site.id = "s";
    // This provider site id is what the request sends as site_id, as the paging test expects
    // "101".
    site.provider_site_id = "101";
  }
  // Answers the next request with `body` and fetches one report.
  std::expected<ReportRows, ProviderError> fetch(const std::string& body, std::string_view type, ReportKind kind,
                                                 ReportPaging paging = ReportPaging::all()) {
    // The canned answer is sent whatever the query, so the fake's site-key check never runs here.
    // The fake pops one queued entry per request it receives, so a fetch that sends nothing leaves
    // its answer waiting for the next fetch.
    fake.queue({200, body});
    return ClickyProvider::fetch_report(*client, type, kind, site, login, DateRange::last7(), paging);
  }

  FakeClicky fake;
  std::shared_ptr<http::HttpClient> client;
  models::AnalyticsSite site;
  // The site key ends in a space, while the expected query below carries "abc", so the key is
  // trimmed before it is sent.
  ProviderCredentials login{std::map<std::string, std::string>{{"sitekey", "abc "}}};
};

TEST_F(ClickyReports, QueryPairsForEveryPagingChoice) {
  struct Case {
    ReportKind kind;
    ReportPaging paging;
    QueryPairs extra;
  };
  // Traced: one page asks for 100 rows only for visitors and actions lists, and page 0 is sent as
  // page 1. A ranked report drops the page number and asks for 1000 rows. Paging all sends
  // limit=all for every kind.
  const Case cases[] = {
      {ReportKind::Visitors, ReportPaging::one_page(3), {{"limit", "100"}, {"page", "3"}}},
      {ReportKind::Actions, ReportPaging::one_page(0), {{"limit", "100"}, {"page", "1"}}},
      {ReportKind::Ranked, ReportPaging::one_page(4), {{"limit", "1000"}}},
      {ReportKind::Ranked, ReportPaging::all(), {{"limit", "all"}}},
      {ReportKind::Visitors, ReportPaging::all(), {{"limit", "all"}}},
      {ReportKind::Actions, ReportPaging::all(), {{"limit", "all"}}},
  };
  for (const auto& c : cases) {
    // The fake keeps every request for the fixture's life, so it is cleared here to make
    // requests()[0] this case's request.
    fake.clear();
    auto rows = fetch("[]", "some-type", c.kind, c.paging);
    ASSERT_TRUE(rows) << rows.error().debug();
    EXPECT_EQ(rows->kind(), c.kind);
    EXPECT_TRUE(rows->empty());
    // The query is compared as an ordered list of decoded pairs, so reordering the parameters
    // fails even when the set is unchanged.
    QueryPairs expected = {{"site_id", "101"}, {"sitekey", "abc"}, {"type", "some-type"},
                           {"date", "last-7-days"}, {"output", "json"}};
    expected.insert(expected.end(), c.extra.begin(), c.extra.end());
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests()[0].path, "/api/stats/4");
    EXPECT_EQ(fake.requests()[0].query, expected);
  }
}

TEST_F(ClickyReports, RankedRowsComeFromTheFirstDateOfTheRequestedBlock) {
  auto rows = fetch(R"([
      {"type":"countries","dates":[{"items":[{"title":"Ignored","value":1}]}]},
      {"type":"pages","dates":[
        {"date":"d1","items":[
          {"title":"  ","value":9},
          {"title":" Home ","value":"1,234","value_percent":"33.3","url":" / "},
          {"title":"Neg","value":"-5"},
          {"title":"Frac","value":12.9,"url":""},
          {"title":"NoValue"},
          {"title":"Huge","value":1e30,"value_percent":"x"}]},
        {"date":"d2","items":[{"title":"Second date","value":1}]}]}])",
                    "pages", ReportKind::Ranked);
  ASSERT_TRUE(rows) << rows.error().debug();
  // Traced: the "countries" block and date d2 are skipped. The blank title, "Neg" (-5) and
  // "NoValue" are dropped. " Home " and " / " are trimmed, and "1,234" reads as 1234. 12.9
  // truncates to 12, and an empty url becomes absent. 1e30 saturates to the largest 64-bit
  // unsigned value, and the unreadable percent "x" becomes absent.
  EXPECT_EQ(*rows, ReportRows::ranked({{"Home", 1234, 33.3, "/"},
                                       {"Frac", 12, std::nullopt, std::nullopt},
                                       {"Huge", 18446744073709551615ull, std::nullopt, std::nullopt}}));
}

TEST_F(ClickyReports, BlockChoice) {
  struct Case {
    const char* body;
    std::size_t rows;
    std::size_t warnings;
  };
  // First case: the only block has another type and is used with one warning. Second case: two
  // non-matching blocks give no rows and no warning. An empty array, or a block without dates,
  // also gives no rows.
  const Case cases[] = {
      {R"([{"type":"links","dates":[{"items":[{"title":"a","value":1}]}]}])", 1, 1},
      {R"([{"type":"x","dates":[{"items":[{"title":"a","value":1}]}]},
          {"type":"y","dates":[{"items":[{"title":"b","value":1}]}]}])",
       0, 0},
      {"[]", 0, 0},
      {R"([{"type":"pages"}])", 0, 0},
  };
  // Both kinds go through the same block choice, so every case must hold for ranked and
  // visitors-list reports alike.
  for (ReportKind kind : {ReportKind::Ranked, ReportKind::Visitors}) {
    for (const auto& c : cases) {
      // Built per case so its count starts at zero; its destructor resets the sink before the next
      // case.
      CapturedLog log;
      auto rows = fetch(c.body, "pages", kind);
      ASSERT_TRUE(rows) << c.body << rows.error().debug();
      EXPECT_EQ(rows->size(), c.rows) << c.body;
      auto warnings = log.messages(kLogTarget);
      EXPECT_EQ(warnings.size(), c.warnings) << c.body;
      if (c.warnings) {
        EXPECT_EQ(warnings[0], "Clicky returned block 'links' for requested type 'pages'; using it");
      }
    }
  }
}

TEST_F(ClickyReports, VisitorListTakesEveryMatchingBlockAndDate) {
  auto rows = fetch(R"([
      {"type":"visitors-list","dates":[{"items":[{"ip_address":"1"}]},{"items":[{"ip_address":"2"}]}]},
      {"type":"other","dates":[{"items":[{"ip_address":"skip"}]}]},
      {"type":"visitors-list","dates":[{"items":[{"ip_address":"3"},{"ip_address":"4"}]},{}]}])",
                    "visitors-list", ReportKind::Visitors, ReportPaging::one_page(1));
  // Rows from both "visitors-list" blocks and from every date in each are joined in order, giving
  // ips 1 to 4. The "other" block is skipped, and the trailing empty date object adds nothing.
  ASSERT_TRUE(rows) << rows.error().debug();
  // Index 1 of the rows variant holds visitor rows and index 2 holds action rows, as the next
  // tests also use.
  const auto& list = std::get<1>(rows->rows);
  ASSERT_EQ(list.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(list[i].ip_address, std::to_string(i + 1));
}

TEST_F(ClickyReports, VisitorItemFields) {
  auto rows = fetch(R"([{"type":"visitors-list","dates":[{"items":[
      {"time":"1700000000","time_pretty":["Mon 5pm"],"time_total":-1,"actions":"7","total_visits":3.9,
       "landing_page":" /start ","web_browser":"Firefox","operating_system":"Linux","screen_resolution":"1920x1080",
       "language":[],"geolocation":"Oslo, Norway","organization":42,"hostname":true,
       "referrer_url":"https://ref/","referrer_domain":"ref","ip_address":"10.0.0.1","session_id":123456789,
       "stats_url":"https://clicky/visit"},
      "a bare string",
      {"time":-1e30,"time_total":[[" 61 "]],"actions":"nan","ip_address":null},
      {"time":"later"}]}]}])",
                    "visitors-list", ReportKind::Visitors);
  ASSERT_TRUE(rows) << rows.error().debug();
  const auto& list = std::get<1>(rows->rows);
  // The bare string and the unreadable items still yield a row each, unlike ranked items, which
  // are dropped without a usable title or value.
  ASSERT_EQ(list.size(), 4u);
  // Traced from the first item: "1700000000" reads as a number, and ["Mon 5pm"] yields its one
  // string. time_total -1 stays unset, 3.9 truncates to 3, and the empty array language stays
  // unset. The number 42, true and the numeric session id become strings.
  VisitorRow first;
  first.time = 1700000000;
  first.time_pretty = "Mon 5pm";
  first.actions = 7;
  first.total_visits = 3;
  first.landing_page = "/start";
  first.web_browser = "Firefox";
  first.operating_system = "Linux";
  first.screen_resolution = "1920x1080";
  first.geolocation = "Oslo, Norway";
  first.organization = "42";
  first.hostname = "true";
  first.referrer_url = "https://ref/";
  first.referrer_domain = "ref";
  first.ip_address = "10.0.0.1";
  first.session_id = "123456789";
  first.stats_url = "https://clicky/visit";
  EXPECT_EQ(list[0], first);
  EXPECT_EQ(list[1], VisitorRow{});
  VisitorRow third;
  // -1e30 saturates to the smallest 64-bit value. [[" 61 "]] is unwrapped through both arrays and
  // trimmed to 61. "nan" actions and a null ip_address stay unset.
  third.time = std::numeric_limits<std::int64_t>::min();
  third.time_total = 61;
  EXPECT_EQ(list[2], third);
  // The unreadable time "later" leaves every field unset.
  EXPECT_EQ(list[3], VisitorRow{});
}

TEST_F(ClickyReports, ActionItemFields) {
  auto rows = fetch(R"([{"type":"actions-list","dates":[{"items":[
      {"time":1700000001.7,"time_pretty":"Tue","action_type":"pageview","action_title":" Home ",
       "action_url":"https://x/","referrer_url":"r","ip_address":"1.2.3.4","session_id":"s","stats_url":"u"},
      {"time":"nan"}]}]}])",
                    "actions-list", ReportKind::Actions);
  ASSERT_TRUE(rows) << rows.error().debug();
  const auto& list = std::get<2>(rows->rows);
  ASSERT_EQ(list.size(), 2u);
  // 1700000001.7 truncates to 1700000001 and " Home " is trimmed. The other strings pass through
  // as sent.
  EXPECT_EQ(list[0], (ActionRow{1700000001, "Tue", "pageview", "Home", "https://x/", "r", "1.2.3.4", "s", "u"}));
  ActionRow nan_time;
  nan_time.time = 0;  // a value that is not a number is still a time
  EXPECT_EQ(list[1], nan_time);
}

TEST_F(ClickyReports, ErrorAnswersAreErrorsNotEmptyReports) {
  for (ReportKind kind : {ReportKind::Ranked, ReportKind::Visitors, ReportKind::Actions}) {
    // An error object at the top level means unauthorized. An error inside an array, the form of
    // the fake's own refusal, keeps its message as an invalid response.
    EXPECT_EQ(fetch(R"({"error":"Invalid sitekey"})", "pages", kind).error(), ProviderError::unauthorized());
    EXPECT_EQ(fetch(R"([{"error":"Slow down"}])", "pages", kind).error(),
              ProviderError::invalid_response("Slow down"));
    // An object without "error" matches neither form, so it is an unreadable answer, not an empty
    // report.
    auto unreadable = fetch(R"({"rows":[]})", "pages", kind);
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().text.starts_with("could not read the Clicky response: "));
    // A repeated field of the list records makes the answer unreadable.
    EXPECT_FALSE(fetch(R"([{"type":"pages","type":"pages"}])", "pages", kind));
  }
  // Both answers are queued before a single call, and the 503 is sent verbatim. The row read from
  // the second answer shows that fetch_report sent the request again after the 503.
  fake.queue({503, ""});
  fake.queue({200, R"([{"type":"pages","dates":[{"items":[{"title":"a","value":1}]}]}])"});
  auto retried = ClickyProvider::fetch_report(*client, "pages", ReportKind::Ranked, site, login,
                                              DateRange::today(), ReportPaging::all());
  ASSERT_TRUE(retried) << retried.error().debug();
  EXPECT_EQ(retried->size(), 1u);
}

// A nested value inside an item: read up to the nesting limit, refused past
// it, for every kind of report.
TEST_F(ClickyReports, NestingDepthTable) {
  // The value sits inside: array, block, dates, date, items, item (6 open).
  const std::string before = R"([{"type":"pages","dates":[{"date":"d","items":[{"title":"T","value":1,"deep":)";
  // The prefix opens six levels, which nested_in is told, along with the text that closes them.
  // within_limit decides which depths must read and which must fail.
  for (std::size_t depth : glimmerdash::testing::kDepthCases) {
    const std::string text = glimmerdash::testing::nested_in(before, 6, "}]}]}]", depth);
    for (ReportKind kind : {ReportKind::Ranked, ReportKind::Visitors, ReportKind::Actions}) {
      auto rows = fetch(text, "pages", kind);
      if (glimmerdash::testing::within_limit(depth)) {
        ASSERT_TRUE(rows) << depth << ": " << rows.error().debug();
        EXPECT_EQ(rows->size(), 1u);
      } else {
        ASSERT_FALSE(rows) << depth;
        // Past the limit, the error gives the body's length in bytes instead of the body itself.
        EXPECT_EQ(rows.error(), ProviderError::invalid_response(
                                    "could not read the Clicky response: the JSON value nests deeper than 512 levels "
                                    "(body of " + std::to_string(text.size()) + " bytes not shown)"));
      }
    }
  }
}

TEST_F(ClickyReports, NoSiteKeyNoRequest) {
  // These credentials hold a username and password but no site key, which the stats request needs.
  ProviderCredentials none{std::map<std::string, std::string>{{"username", "u"}, {"password", "p"}}};
  auto rows = ClickyProvider::fetch_report(*client, "pages", ReportKind::Ranked, site, none, DateRange::today(),
                                           ReportPaging::all());
  EXPECT_EQ(rows.error(), ProviderError::missing_field("sitekey"));
  // The fake saw nothing, so the missing key is caught before any HTTP request is made.
  EXPECT_TRUE(fake.requests().empty());
}

TEST(ReportRowsJson, FormsAndKeyOrder) {
  // Keys follow field order, and a NaN percentage is written as null, the same as an absent one.
  EXPECT_EQ(reports::to_json(ReportRows::ranked({{"Home", 5, 12.5, "/"}, {"B", 1, std::nan(""), std::nullopt}}))
                .dump(),
            R"({"kind":"ranked","rows":[{"title":"Home","value":5,"percentage":12.5,"url":"/"},)"
            R"({"title":"B","value":1,"percentage":null,"url":null}]})");
  VisitorRow v;
  v.time = -3;
  v.time_total = 61;
  v.stats_url = "u";
  // Keys are camelCase, and each unset field is written as null rather than left out; the negative
  // time -3 is written as given.
  EXPECT_EQ(reports::to_json(ReportRows::visitors({v})).dump(),
            R"({"kind":"visitors","rows":[{"time":-3,"timePretty":null,"timeTotal":61,"actions":null,)"
            R"("totalVisits":null,"landingPage":null,"webBrowser":null,"operatingSystem":null,)"
            R"("screenResolution":null,"language":null,"geolocation":null,"organization":null,"hostname":null,)"
            R"("referrerUrl":null,"referrerDomain":null,"ipAddress":null,"sessionId":null,"statsUrl":"u"}]})");
  ActionRow a;
  a.action_type = "click";
  EXPECT_EQ(reports::to_json(ReportRows::actions({a})).dump(),
            R"({"kind":"actions","rows":[{"time":null,"timePretty":null,"actionType":"click","actionTitle":null,)"
            R"("actionUrl":null,"referrerUrl":null,"ipAddress":null,"sessionId":null,"statsUrl":null}]})");
  // An empty report still names its kind and writes an empty rows array.
  EXPECT_EQ(reports::to_json(ReportRows::empty(ReportKind::Actions)).dump(), R"({"kind":"actions","rows":[]})");
  // A kind alone converts to the same name used in the "kind" key.
  EXPECT_EQ(reports::to_json(ReportKind::Visitors), "visitors");
}

}  // namespace
}  // namespace glimmerdash::providers::clicky
