// The Matomo connector's pure rules: the instance, error documents, domains,
// numbers, totals, top lists, the series and the inner requests.
#include <gtest/gtest.h>

#include "support/deep_json.hpp"

#include <limits>

#include "providers/matomo/matomo.hpp"

namespace glimmerdash::providers::matomo {
namespace {

using Kind = ProviderError::Kind;

Json j(const char* text) { return Json::parse(text); }

TEST(MatomoInstance, FromCredentials) {
  struct Case {
    std::map<std::string, std::string> fields;
    const char* base;  // nullptr: an error
    ProviderError error;
  } cases[] = {
      {{{"base_url", "  https://host/matomo/// "}, {"token_auth", " t1 "}}, "https://host/matomo", {}},
      {{{"base_url", "http://host/index.php"}, {"token_auth", "t1"}}, "http://host/index.php", {}},
      {{{"token_auth", "t1"}}, nullptr, ProviderError::missing_field("base_url")},
      {{{"base_url", " \t"}}, nullptr, ProviderError::missing_field("base_url")},
      {{{"base_url", "http://"}, {"token_auth", "t1"}},
       nullptr,
       ProviderError::invalid_response("the Matomo URL must start with http:// or https://, got 'http:'")},
      {{{"base_url", "HTTPS://host"}, {"token_auth", "t1"}},
       nullptr,
       ProviderError::invalid_response("the Matomo URL must start with http:// or https://, got 'HTTPS://host'")},
      // The address is judged before the token.
      {{{"base_url", "host"}},
       nullptr,
       ProviderError::invalid_response("the Matomo URL must start with http:// or https://, got 'host'")},
      {{{"base_url", "https://host"}, {"token_auth", "  "}}, nullptr, ProviderError::missing_field("token_auth")},
  };
  // Every success case carries a token that trims to t1; a failure prints the first field's value
  // to name the case.
  for (const auto& c : cases) {
    auto i = Instance::from_credentials(models::ProviderCredentials(c.fields));
    if (c.base) {
      ASSERT_TRUE(i) << i.error().debug();
      EXPECT_EQ(i->base, c.base);
      EXPECT_EQ(i->token, "t1");
    } else {
      ASSERT_FALSE(i) << c.fields.begin()->second;
      EXPECT_EQ(i.error(), c.error);
    }
  }
}

// Only an object whose result is exactly the lower-case string error and whose message is a string
// counts as an error document; capitalised or padded results, a missing or numeric message,
// arrays, strings and null give nullopt. A message naming a token in any letter case is
// unauthorized even when it also speaks of access. Messages about required view access or a
// superuser login map to the fixed plan text, and anything else becomes invalid_response carrying
// the message unchanged.
TEST(MatomoErrors, ErrorDocumentClassification) {
  const std::string plan =
      "This Matomo account cannot read this site. Use a token from a user with access to it, then connect again.";
  struct Case {
    const char* json;
    std::optional<ProviderError> error;
  } cases[] = {
      {R"({"result":"error","message":"Unable to authenticate with the provided token."})",
       ProviderError::unauthorized()},
      {R"({"result":"error","message":"The TOKEN is wrong"})", ProviderError::unauthorized()},
      {R"({"result":"error","message":"token lacks access"})", ProviderError::unauthorized()},
      {R"({"result":"error","message":"You can't access this resource as it requires 'view' Access for the website id = 3."})",
       ProviderError::plan_required(plan)},
      {R"({"result":"error","message":"This requires a 'superuser' login"})", ProviderError::plan_required(plan)},
      // The Kelvin sign lower-cases to "k": this message names a token.
      {"{\"result\":\"error\",\"message\":\"Bad TO\xE2\x84\xAA" "EN given\"}", ProviderError::unauthorized()},
      {"{\"result\":\"error\",\"message\":\"\xC3\x89" "chec: TOK\"}", ProviderError::invalid_response("\xC3\x89" "chec: TOK")},
      {R"({"result":"error","message":"Method 'X.y' does not exist"})",
       ProviderError::invalid_response("Method 'X.y' does not exist")},
      {R"({"result":"Error","message":"token"})", std::nullopt},
      {R"({"result":" error","message":"token"})", std::nullopt},
      {R"({"result":"error"})", std::nullopt},
      {R"({"result":"error","message":5})", std::nullopt},
      {R"({"result":"success","message":"ok"})", std::nullopt},
      {R"(["error","token"])", std::nullopt},
      {R"("error")", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(error_in(j(c.json)), c.error) << c.json;
}

// A body that is not JSON gives InvalidResponse whose text ends with the byte count and never
// contains the page itself.
TEST(MatomoErrors, ParseGivesTheSizeNotTheBody) {
  std::string page = "<html><head><title>Sign in</title></head><body>" + std::string(300, 'x') + "</body></html>";
  auto r = parse(page);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::InvalidResponse);
  EXPECT_TRUE(r.error().text.ends_with(" (body of " + std::to_string(page.size()) + " bytes not shown)"))
      << r.error().text;
  EXPECT_EQ(r.error().text.find("<html"), std::string::npos) << r.error().text;
  // Several depths around the limit are tried; within_limit says which must parse, and the ones
  // that fail carry the same size note.
  for (std::size_t depth : testing::kDepthCases) {
    auto text = testing::nested_in(R"({"value":)", 1, "}", depth);
    auto deep = parse(text);
    ASSERT_EQ(deep.has_value(), testing::within_limit(depth)) << depth;
    if (!deep) {
      EXPECT_EQ(deep.error(), ProviderError::invalid_response("the JSON value nests deeper than 512 levels (body of " +
                                                              std::to_string(text.size()) + " bytes not shown)"));
    }
  }
  // Two top-level values are refused, while whitespace around a single value is allowed.
  EXPECT_FALSE(parse("[1] [2]"));
  EXPECT_TRUE(parse(" {\"value\":\"5.0\"} \n"));
  // parse itself turns an error document into an error; a message naming a token maps to
  // unauthorized.
  auto doc = parse(R"({"result":"error","message":"bad token"})");
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error(), ProviderError::unauthorized());
}

TEST(MatomoSites, DomainOf) {
  struct Case {
    const char* address;
    const char* domain;
  } cases[] = {
      {"https://shop.example:8443/path/x", "shop.example:8443"},
      {"  http://Blog.Example  ", "Blog.Example"},
      {"https://https://host/a", "host"},
      {"https://http://host", "host"},
      {"https://", ""},
      {"HTTPS://host/x", "HTTPS:"},
      {"user@host?q=1", "user@host?q=1"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(domain_of(c.address), c.domain) << c.address;
}

// Pins the provider's fixed metadata and its login form, serialised with a fixed key order.
TEST(MatomoIdentity, ConstantAnswersAndTheLoginForm) {
  MatomoProvider p;
  EXPECT_EQ(p.id(), models::Provider::Matomo);
  EXPECT_STREQ(p.display_name(), "Matomo");
  EXPECT_EQ(models::to_json(p.capabilities()).dump(), R"({"supportsVisitorsOnline":true,"needsSelfHostedUrl":true})");
  EXPECT_EQ(p.max_concurrent_refreshes(), 2u);
  ASSERT_EQ(p.credential_modes().size(), 1u);
  EXPECT_EQ(models::to_json(p.credential_modes()[0]).dump(),
            R"({"id":"instance","label":"Matomo","description":"Connect any Matomo instance with its URL and an API )"
            R"(token.","fields":[{"key":"base_url","label":"Matomo URL","secret":false,"help":"e.g. )"
            R"(https://analytics.example.com or https://example.matomo.cloud"},{"key":"token_auth","label":"API )"
            "token\",\"secret\":true,\"help\":\"Matomo \u2192 Administration \u2192 Personal \u2192 Security \u2192 "
            R"(Auth tokens."}],"auth":"fields","discoversSites":true})");
}

// Keys run from d1000000 to d1099999, all the same length, so sorting them as text keeps the order
// they were written in and front() is the first.
TEST(MatomoAnswers, LongSeriesParseAndMatchDaysInLinearTime) {
  // A series of very many days is one object per answer; the JSON library's
  // own parser and look-ups are quadratic in its keys (seconds at this size).
  const int n = 100000;
  std::string visits = "{", actions = "{";
  for (int i = 0; i < n; ++i) {
    std::string day = "\"d" + std::to_string(1000000 + i) + "\":";
    visits += (i ? "," : "") + day + "1";
    actions += (i ? "," : "") + day + "2";
  }
  visits += "}";
  actions += "}";
  auto v = parse(visits);
  auto a = parse(actions);
  ASSERT_TRUE(v && a);
  // Each visits key is paired with the same key in actions, giving 1 visitor and 2 pageviews on
  // every day.
  auto points = timeseries(*v, *a);
  ASSERT_EQ(points.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(points.front().date, "d1000000");
  EXPECT_EQ(points.back().pageviews, 2u);
  EXPECT_EQ(points.back().visitors, 1u);
}

// The site id is everything after the first '|', or the whole string when there is none, so
// "a|b|c" gives "b|c".
TEST(MatomoSites, SiteIdAndDeepLink) {
  EXPECT_EQ(site_id_of("https://host/m|3"), "3");
  EXPECT_EQ(site_id_of("3"), "3");
  EXPECT_EQ(site_id_of("a|b|c"), "b|c");
  models::AnalyticsSite site;
  site.provider_site_id = "https://old.host/m|3";
  // The deep link uses the address stored before '|', not a login's, and opens today's day view
  // for that id; an id with no address gives an empty link.
  EXPECT_EQ(MatomoProvider().deep_link(site),
            "https://old.host/m/index.php?module=CoreHome&action=index&idSite=3&period=day&date=today");
  site.provider_site_id = "3";
  EXPECT_EQ(MatomoProvider().deep_link(site), "");
}

// Strings are trimmed, then lose their trailing '%' signs before being read as a number, so
// "12.5%%" is 12.5, but "12.5 %" fails on the space left in front of the sign. Exponents work, so
// "-3e1" is -30. JSON numbers pass through, while null, booleans, arrays, objects, a lone "%" and
// text that does not parse all give 0.
TEST(MatomoNumbers, NumberRule) {
  struct Case {
    const char* json;
    double value;
  } cases[] = {
      {"\"45%\"", 45},  {"\"12.5%%\"", 12.5}, {"\"12.5 %\"", 0}, {"0.38", 0.38}, {"125", 125},
      {"\"125\"", 125}, {"\" 7 \"", 7},       {"\"-3e1\"", -30}, {"\"abc\"", 0}, {"null", 0},
      {"true", 0},      {"[1]", 0},           {"{}", 0},         {"\"%\"", 0},
  };
  for (const auto& c : cases) {
    Json v = j(c.json);
    EXPECT_EQ(number(&v), c.value) << c.json;
  }
  EXPECT_EQ(number(nullptr), 0);
  // The number reader takes the words inf and nan too.
  Json inf = j("\"Infinity%\"");
  EXPECT_EQ(number(&inf), std::numeric_limits<double>::infinity());
}

// Counts must be non-negative JSON integers that fit in 64 bits. Text, 4.0, 1e2, -1, booleans,
// arrays and 2^64 make the whole record fail, not just that field. Missing or null counts become
// absent, unknown keys are ignored, and bounce_rate stays raw JSON to be read later with number.
TEST(MatomoTotals, StrictCounts) {
  auto t = read_totals(j(R"({"nb_visits":40,"nb_actions":90,"bounce_rate":"45%","avg_time_on_site":125,"x":"y"})"));
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->nb_uniq_visitors);
  EXPECT_EQ(t->nb_visits, 40u);
  EXPECT_EQ(t->nb_actions, 90u);
  EXPECT_EQ(number(&*t->bounce_rate), 45);

  auto nulls = read_totals(j(R"({"nb_uniq_visitors":null,"nb_visits":null})"));
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->nb_visits);

  // The list form maps by position, so [5, 6] gives 5 unique visitors and 6 visits; an empty list
  // reads as all absent, and six items are refused.
  auto list = read_totals(j(R"([5, 6])"));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->nb_uniq_visitors, 5u);
  EXPECT_EQ(list->nb_visits, 6u);
  auto empty = read_totals(j("[]"));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->nb_visits);

  for (const char* bad : {R"({"nb_visits":"40"})", R"({"nb_visits":4.0})", R"({"nb_visits":-1})",
                          R"({"nb_actions":true})", R"({"nb_uniq_visitors":[1]})", R"({"nb_visits":1e2})",
                          R"({"nb_visits":18446744073709551616})", R"([1,2,3,4,5,6])", R"("x")", "null", "7"})
    EXPECT_FALSE(read_totals(j(bad))) << bad;
}

// Labels are trimmed, and rows whose label is blank, null or missing are dropped. A missing
// nb_visits counts as 0, and a two-item list is read as label and visits. Shares are visits over
// the given total times 100: 10 of 40 is 25.0, 4 of 40 is 10.0.
TEST(MatomoTopLists, RankedRows) {
  Json rows = j(R"([
    {"label":"  /blog  ","nb_visits":10,"url":"https://ignored"},
    {"label":"   ","nb_visits":5},
    {"label":null,"nb_visits":5},
    {"nb_visits":5},
    {"label":"/none"},
    ["/listed", 4]
  ])");
  auto items = ranked(&rows, 40);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], (models::RankedItem{"/blog", 10, 25.0}));
  EXPECT_EQ(items[1], (models::RankedItem{"/none", 0, 0.0}));
  EXPECT_EQ(items[2], (models::RankedItem{"/listed", 4, 10.0}));

  // A total of 0 leaves every item without a percentage.
  auto no_total = ranked(&rows, 0);
  ASSERT_EQ(no_total.size(), 3u);
  for (const auto& i : no_total) EXPECT_FALSE(models::to_json(i).contains("percentage"));

  // One unreadable row empties the whole list: the first bad case has a valid /a row before a
  // count written as text.
  for (const char* bad : {R"([{"label":"/a","nb_visits":1},{"label":"/b","nb_visits":"2"}])",
                          R"([{"label":3}])", R"([["/a",1,2]])", R"({"label":"/a"})", R"([5])"}) {
    Json v = j(bad);
    EXPECT_TRUE(ranked(&v, 10).empty()) << bad;
  }
  EXPECT_TRUE(ranked(nullptr, 10).empty());
}

// Points come only from the visits keys, sorted as text, and any key is kept, even "not a date".
// Counts that are not integers, such as 4.0 or "4", become 0 without dropping the day. An actions
// entry for a day that visits lacks, such as 2024-03-09, is ignored.
TEST(MatomoSeries, VisitsAndActionsByDay) {
  auto points = timeseries(j(R"({"2024-03-02":5,"2024-03-01":3,"2024-03-03":4.0,"not a date":"4"})"),
                           j(R"({"2024-03-01":9,"2024-03-09":1})"));
  std::vector<models::TimeseriesPoint> expected{
      {"2024-03-01", 3, 9}, {"2024-03-02", 5, 0}, {"2024-03-03", 0, 0}, {"not a date", 0, 0}};
  EXPECT_EQ(points, expected);
  // A visits array gives no points; an actions array gives 0 pageviews for each day in visits.
  EXPECT_TRUE(timeseries(j("[]"), j("{}")).empty());
  EXPECT_EQ(timeseries(j(R"({"d":1})"), j("[]")), (std::vector<models::TimeseriesPoint>{{"d", 1, 0}}));
}

// Only the first element's visitors member is read, and it must be a non-negative integer.
// Anything else gives nullopt, including an empty array, an object, or a first element without
// visitors. Values above the 32-bit range clamp to 4294967295.
TEST(MatomoLive, CounterShapes) {
  struct Case {
    const char* json;
    std::optional<std::uint32_t> count;
  } cases[] = {
      {R"([{"visitors":3,"visits":4}])", 3}, {R"([{"visitors":"3"}])", std::nullopt},
      {R"([])", std::nullopt},               {R"({"visitors":3})", std::nullopt},
      {R"([{"visitors":3.5}])", std::nullopt}, {R"([{"visitors":-1}])", std::nullopt},
      {R"([{"other":1},{"visitors":3}])", std::nullopt}, {R"([{"visitors":99999999999}])", 4294967295u},
  };
  for (const auto& c : cases) EXPECT_EQ(live_visitors(j(c.json)), c.count) << c.json;
}

// Overview asks for four reports: totals, live counters over the last 5 minutes, and visits and
// actions by day. Full adds four top lists limited to 5 rows, with page URLs flattened. Totals use
// the range period for multi-day windows, while both series always ask for period=day over the
// same dates.
TEST(MatomoBulk, InnerRequests) {
  auto overview = inner_requests("3", models::DateRange::today(), models::SnapshotDetail::Overview);
  EXPECT_EQ(overview, (std::vector<std::string>{
                          "method=VisitsSummary.get&idSite=3&period=day&date=today",
                          "method=Live.getCounters&idSite=3&lastMinutes=5",
                          "method=VisitsSummary.getVisits&idSite=3&period=day&date=today",
                          "method=VisitsSummary.getActions&idSite=3&period=day&date=today",
                      }));
  auto full = inner_requests("12", models::DateRange::last7(), models::SnapshotDetail::Full);
  ASSERT_EQ(full.size(), 8u);
  EXPECT_EQ(full[0], "method=VisitsSummary.get&idSite=12&period=range&date=last7");
  EXPECT_EQ(full[2], "method=VisitsSummary.getVisits&idSite=12&period=day&date=last7");
  EXPECT_EQ(full[4], "method=Actions.getPageUrls&idSite=12&period=range&date=last7&filter_limit=5&flat=1");
  EXPECT_EQ(full[5], "method=Referrers.getAll&idSite=12&period=range&date=last7&filter_limit=5");
  EXPECT_EQ(full[6], "method=UserCountry.getCountry&idSite=12&period=range&date=last7&filter_limit=5");
  EXPECT_EQ(full[7], "method=DevicesDetection.getBrowsers&idSite=12&period=range&date=last7&filter_limit=5");

  struct Case {
    models::DateRange range;
    std::pair<std::string, std::string> period;
  } periods[] = {
      {models::DateRange::today(), {"day", "today"}},
      {models::DateRange::yesterday(), {"day", "yesterday"}},
      {models::DateRange::last7(), {"range", "last7"}},
      {models::DateRange::last30(), {"range", "last30"}},
      {models::DateRange::custom(models::CustomWindow::ordered({2024, 3, 1}, {2024, 3, 31}).value()),
       {"range", "2024-03-01,2024-03-31"}},
  };
  // Today and yesterday map to day and every other window to range; a custom window becomes
  // "start,end".
  for (const auto& c : periods) EXPECT_EQ(totals_period(c.range), c.period) << c.range.fmt();
}

// Yesterday steps back across month and year ends, so 2023-03-01 gives 2023-02-28. The multi-day
// presets, and even a custom window of one day, give nullopt.
TEST(MatomoSeries, TheDayOfASingleDayPeriod) {
  struct Case {
    models::DateRange range;
    models::CalendarDate today;
    std::optional<models::CalendarDate> day;
  } cases[] = {
      {models::DateRange::today(), {2024, 1, 1}, models::CalendarDate{2024, 1, 1}},
      {models::DateRange::yesterday(), {2024, 1, 1}, models::CalendarDate{2023, 12, 31}},
      {models::DateRange::yesterday(), {2023, 3, 1}, models::CalendarDate{2023, 2, 28}},
      {models::DateRange::last7(), {2024, 1, 1}, std::nullopt},
      {models::DateRange::last30(), {2024, 1, 1}, std::nullopt},
      {models::DateRange::custom(models::CustomWindow::ordered({2024, 1, 1}, {2024, 1, 1}).value()), {2024, 1, 1},
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(single_day(c.range, c.today), c.day) << c.today.to_string();
}

}  // namespace
}  // namespace glimmerdash::providers::matomo
