// The Umami connector's pure rules: addresses, sign-in choice, numbers, answer
// shapes, top lists, the daily series and the local-midnight window.
#include <gtest/gtest.h>

#include "support/deep_json.hpp"

#include <cmath>

#include <limits>

#include "providers/umami/numbers.hpp"
#include "providers/umami/umami.hpp"
#include "tz_guard.hpp"

namespace glimmerdash::providers::umami {
namespace {

using glimmerdash::testing::at;
using glimmerdash::testing::ms;
using glimmerdash::testing::TzGuard;
using Kind = ProviderError::Kind;

// Parses with the ordinary JSON reader, so a repeated member is resolved by that reader and not by
// the record rules tested further down.
Json j(const char* text) { return Json::parse(text); }

TEST(UmamiAddress, SelfHostedBaseIsNormalised) {
  struct Case {
    const char* typed;
    const char* base;
  } cases[] = {
      {" host/ ", "https://host/api"},
      {"host", "https://host/api"},
      {"http://host:3000", "http://host:3000/api"},
      {"https://host/api/", "https://host/api"},
      {"https://host/umami/api/api//", "https://host/umami/api"},
      {"https://host/API", "https://host/API/api"},
      {"HTTPS://host", "https://HTTPS://host/api"},
      {"", "https:/api"},
      {"\u00a0https://host///\t", "https://host/api"},
  };
  for (const auto& c : cases) EXPECT_EQ(self_hosted_base(c.typed), c.base) << "typed: '" << c.typed << "'";
}

// The key loses surrounding spaces and the newline, and the base gets "/v1". Pairs compare in
// order, so the order of the three headers is part of what is checked.
TEST(UmamiAddress, CloudSessionTrimsTheKeyAndSendsThreeHeaders) {
  auto s = cloud_session("https://cloud.test", "  key-1 \n");
  EXPECT_EQ(s.base, "https://cloud.test/v1");
  http::Pairs expected{{"x-umami-api-key", "key-1"}, {"Authorization", "Bearer key-1"}, {"Accept", "application/json"}};
  EXPECT_EQ(s.headers, expected);
}

TEST(UmamiIdentity, ConstantAnswersAndTheLoginForm) {
  UmamiProvider p;
  EXPECT_EQ(p.id(), models::Provider::Umami);
  EXPECT_STREQ(p.display_name(), "Umami");
  // The capabilities serialise to exactly these two flags, and two refreshes may run at the same
  // time.
  EXPECT_EQ(models::to_json(p.capabilities()).dump(), R"({"supportsVisitorsOnline":true,"needsSelfHostedUrl":true})");
  EXPECT_EQ(p.max_concurrent_refreshes(), 2u);
  // Only the self-hosted form is offered as a credential mode, although auth_mode also accepts an
  // api_key and then chooses Cloud.
  ASSERT_EQ(p.credential_modes().size(), 1u);
  EXPECT_EQ(models::to_json(p.credential_modes()[0]).dump(),
            R"({"id":"self_hosted","label":"Self-hosted","description":"Connect your own Umami instance with its )"
            R"(server URL and login.","fields":[{"key":"base_url","label":"Server URL","secret":false,"help":"e.g. )"
            R"(https://umami.example.com"},{"key":"username","label":"Username","secret":false,"help":"Your login )"
            R"(on that Umami instance."},{"key":"password","label":"Password","secret":true,"help":"Exchanged for a )"
            R"(token on each session. Stored encrypted on this computer."}],"auth":"fields","discoversSites":true})");
}

// The second Endpoints entry is the app address, and its trailing slash is not doubled in the
// link. A default-constructed provider links to cloud.umami.is.
TEST(UmamiAddress, DeepLinkPointsAtTheCloudAppInEveryMode) {
  UmamiProvider provider(Endpoints{"https://api.test", "https://app.test/"});
  models::AnalyticsSite site;
  site.provider_site_id = "a1b2";
  EXPECT_EQ(provider.deep_link(site), "https://app.test/websites/a1b2");
  EXPECT_EQ(UmamiProvider().deep_link(site), "https://cloud.umami.is/websites/a1b2");
}

// Rules shown by the cases: a non-blank api_key chooses Cloud whatever else is given. A blank key
// falls through to self-hosted when base_url is non-blank. Values made only of whitespace count as
// absent. With no usable base_url the missing field reported is api_key, and with one, username is
// checked before password. So the last case, a blank base_url beside a username and password,
// still asks for api_key.
TEST(UmamiSignIn, PrecedenceAndMissingFieldOrder) {
  struct Case {
    std::map<std::string, std::string> fields;
    std::optional<AuthMode> mode;
    const char* missing;
  } cases[] = {
      {{{"api_key", "k"}, {"base_url", "https://h"}}, AuthMode::Cloud, nullptr},
      {{{"api_key", "k"}}, AuthMode::Cloud, nullptr},
      {{{"api_key", "   "}}, std::nullopt, "api_key"},
      {{}, std::nullopt, "api_key"},
      {{{"api_key", " "}, {"base_url", "h"}, {"username", "u"}, {"password", "p"}}, AuthMode::SelfHosted, nullptr},
      {{{"base_url", "h"}}, std::nullopt, "username"},
      {{{"base_url", "h"}, {"username", " "}, {"password", "p"}}, std::nullopt, "username"},
      {{{"base_url", "h"}, {"username", "u"}}, std::nullopt, "password"},
      {{{"base_url", "h"}, {"username", "u"}, {"password", "\t"}}, std::nullopt, "password"},
      {{{"base_url", " "}, {"username", "u"}, {"password", "p"}}, std::nullopt, "api_key"},
  };
  for (const auto& c : cases) {
    auto mode = UmamiProvider::auth_mode(models::ProviderCredentials(c.fields));
    if (c.mode) {
      ASSERT_TRUE(mode.has_value()) << mode.error().debug();
      EXPECT_EQ(*mode, *c.mode);
    } else {
      ASSERT_FALSE(mode.has_value());
      EXPECT_EQ(mode.error(), ProviderError::missing_field(c.missing));
    }
  }
}

// stat_number accepts a number, a numeric string with spaces, sign or exponent, or an object's
// "value". count_of truncates toward zero, turns negatives, NaN and unreadable values into 0, and
// saturates at the uint64 maximum. So "12.9" gives 12, "1e300" and "inf" give the maximum, and
// "infinit" gives 0 because only whole words count.
TEST(UmamiNumbers, StatNumberAndCounts) {
  struct Case {
    const char* json;
    std::uint64_t count;
  } cases[] = {
      {"12", 12},          {"\"12\"", 12},         {"\" 12 \"", 12},  {R"({"value": 12, "prev": 3})", 12},
      {"12.9", 12},        {"-4", 0},              {"null", 0},       {"\"many\"", 0},
      {"true", 0},         {"[12]", 0},            {R"({"prev": 3})", 0},
      {"\"1e3\"", 1000},   {"\"+7\"", 7},          {"\"nan\"", 0},    {"\"inf\"", std::numeric_limits<std::uint64_t>::max()},
      {"\" -Infinity \"", 0}, {"\"NaN\"", 0}, {"\"infinit\"", 0},
      {"1e300", std::numeric_limits<std::uint64_t>::max()},
      {"\"1e400\"", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"\"-1e400\"", 0},
  };
  for (const auto& c : cases) {
    Json v = j(c.json);
    EXPECT_EQ(count_of(stat_number(&v)), c.count) << c.json;
  }
  // A null pointer, as for an absent member, counts as zero, as do a raw NaN and negative infinity
  // handed straight to count_of.
  EXPECT_EQ(count_of(stat_number(nullptr)), 0u);
  EXPECT_EQ(count_of(std::numeric_limits<double>::quiet_NaN()), 0u);
  EXPECT_EQ(count_of(-std::numeric_limits<double>::infinity()), 0u);
}

// parse_decimal returns an optional double. A leading or trailing dot is accepted, underflow
// becomes 0 and overflow becomes infinity, rather than the text being refused.
TEST(UmamiNumbers, DecimalTexts) {
  EXPECT_EQ(numbers::parse_decimal("12.5"), 12.5);
  EXPECT_EQ(numbers::parse_decimal(".5"), 0.5);
  EXPECT_EQ(numbers::parse_decimal("5."), 5.0);
  EXPECT_EQ(numbers::parse_decimal("-2e2"), -200.0);
  EXPECT_EQ(numbers::parse_decimal("1e-400"), 0.0);
  EXPECT_EQ(numbers::parse_decimal("0.0000000000000000000000000001e-300"), 0.0);
  EXPECT_EQ(numbers::parse_decimal("1e400"), std::numeric_limits<double>::infinity());
  // Exponents at the limits of a 64-bit integer decide the side alone.
  EXPECT_EQ(numbers::parse_decimal("184461e9223372036854775807"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(numbers::parse_decimal("1e9223372036854775807"), std::numeric_limits<double>::infinity());
  // The exponent here is the smallest 64-bit integer; it must neither wrap nor be rejected, and
  // the value goes to 0.
  EXPECT_EQ(numbers::parse_decimal("0.5e-9223372036854775808"), 0.0);
  // The words of the service's number reader, in any letter case.
  EXPECT_EQ(numbers::parse_decimal("inf"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(numbers::parse_decimal("+Infinity"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(numbers::parse_decimal("-INF"), -std::numeric_limits<double>::infinity());
  ASSERT_TRUE(numbers::parse_decimal("NaN").has_value());
  EXPECT_TRUE(std::isnan(*numbers::parse_decimal("-nan")));
  // Refused: text that is empty or only a sign or dot, an exponent without digits, a space inside,
  // a suffix, hex, a doubled sign, and partial or spaced words.
  for (const char* bad : {"", "+", ".", "e5", "1e", "1 2", "12%", "0x10", "--1", "1e+", "infin", "nana", "in f"})
    EXPECT_FALSE(numbers::parse_decimal(bad).has_value()) << bad;
}

// read_active decodes an object with "visitors" in any stat_number form, or an array where only
// the first element's "x" is read. So [{"x": null}, {"x": 5}] gives no count. Unlike count_of,
// negative, null, NaN and minus-infinity values give no count at all. Values above the uint32
// range saturate at 4294967295. Other shapes fail to decode.
TEST(UmamiActive, AnswerShapesAndNumberRules) {
  struct Case {
    const char* json;
    bool decodes;
    std::optional<std::uint32_t> count;
  } cases[] = {
      {R"({"visitors": 12})", true, 12},
      {R"({"visitors": "12"})", true, 12},
      {R"({"visitors": {"value": 12.9}})", true, 12},
      {R"({"visitors": -3})", true, std::nullopt},
      {R"({"visitors": null})", true, std::nullopt},
      {R"({"visitors": "many"})", true, std::nullopt},
      {R"({"visitors": [4]})", true, std::nullopt},
      {R"({"visitors": 4294967296})", true, 4294967295u},
      {R"({"visitors": 1e30})", true, 4294967295u},
      {R"({"visitors": "Infinity"})", true, 4294967295u},
      {R"({"visitors": "NaN"})", true, std::nullopt},
      {R"({"visitors": "-inf"})", true, std::nullopt},
      {R"([])", true, std::nullopt},
      {R"([{"x": 4}])", true, 4},
      {R"([{"x": null, "y": 3}, {"x": 5}])", true, std::nullopt},
      {R"([{"y": 3}])", true, std::nullopt},
      {R"({"x": 4})", false, std::nullopt},
      {R"("4")", false, std::nullopt},
      {R"(4)", false, std::nullopt},
      {R"([4])", false, std::nullopt},
  };
  // The decode outcome is compared first; the count is compared only when decoding succeeded.
  for (const auto& c : cases) {
    auto r = read_active(j(c.json));
    ASSERT_EQ(r.has_value(), c.decodes) << c.json;
    if (r) {
      EXPECT_EQ(*r, c.count) << c.json;
    }
  }
}

// Both the wrapped and the bare list give the same site. Only the wrapped form carries a count,
// and a null domain reads as absent.
TEST(UmamiRecords, WebsitesBothShapes) {
  auto wrapped = read_websites(j(R"({"data": [{"id": "a", "name": "A", "domain": null}], "count": 1, "page": 1})"));
  auto bare = read_websites(j(R"([{"id": "a", "name": "A"}])"));
  ASSERT_TRUE(wrapped && bare);
  ASSERT_EQ(wrapped->websites.size(), 1u);
  EXPECT_EQ(wrapped->websites[0].id, bare->websites[0].id);
  EXPECT_EQ(wrapped->websites[0].name, bare->websites[0].name);
  EXPECT_FALSE(wrapped->websites[0].domain);
  EXPECT_EQ(wrapped->count, 1u);
  EXPECT_FALSE(bare->count);

  // Each of these fails the whole list: a null or missing data, a non-string or missing id, a
  // non-string name, a boolean domain, and tops that are not a list of objects.
  for (const char* bad : {R"({"data": null})", R"({"count": 3})", R"([{"id": 7}])", R"([{"name": "x"}])",
                          R"([{"id": "a", "name": 3}])", R"([{"id": "a", "domain": true}])", R"("x")", R"([3])"})
    EXPECT_FALSE(read_websites(j(bad)).has_value()) << bad;
}

// A wrapper with extra members ranks the same as the bare array, and sessions may be absent and
// then reads as empty.
TEST(UmamiRecords, MetricsAndPageviewsShapes) {
  auto wrapped = read_metrics(j(R"({"data": [{"x": "/a", "y": 2}], "extra": 1})"));
  auto bare = read_metrics(j(R"([{"x": "/a", "y": 2}])"));
  ASSERT_TRUE(wrapped && bare);
  EXPECT_EQ(ranked(*wrapped), ranked(*bare));
  EXPECT_FALSE(read_metrics(j(R"({"data": null})")));

  auto pv = read_pageviews(j(R"({"pageviews": [{"x": "2024-05-01", "y": 1}]})"));
  ASSERT_TRUE(pv);
  EXPECT_TRUE(pv->sessions.empty());
  EXPECT_FALSE(read_pageviews(j(R"({"pageviews": null})")));
  // A sessions object with no pageviews is refused, as is a bare array.
  EXPECT_FALSE(read_pageviews(j(R"({"sessions": {}})")));
  EXPECT_FALSE(read_pageviews(j(R"([])")));
}

// parse_strict refuses a repeated member at any depth and names it in the error. It also refuses
// text after the value, but allows surrounding whitespace and the same key in separate objects.
TEST(UmamiRecords, AMemberThatOccursTwiceIsUndecodable) {
  auto dup = parse_strict(R"({"visitors": 1, "visitors": 2})");
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().find("visitors"), std::string::npos);
  EXPECT_FALSE(parse_strict(R"([{"x": 1, "y": 2, "y": 3}])"));
  EXPECT_TRUE(parse_strict(R"([{"x": 1}, {"x": 2}])"));
  EXPECT_FALSE(parse_strict(R"({"a": 1} x)"));
  EXPECT_TRUE(parse_strict(" {\"a\": 1} \n"));
}

// The helper fails the test if parse_marked refuses the text, then passes a null Json on so the
// record checks still run.
TEST(UmamiRecords, OnlyARepeatOfANamedMemberIsUndecodable) {
  auto marked = [](const char* text) {
    auto v = parse_marked(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : Json();
  };
  // A named member given twice fails its record.
  auto stats = read_stats(marked(R"({"visitors": 1, "visitors": 2})"));
  ASSERT_FALSE(stats);
  EXPECT_NE(stats.error().find("visitors"), std::string::npos);
  EXPECT_FALSE(read_metrics(marked(R"([{"x": 1, "y": 2, "y": 3}])")));
  EXPECT_FALSE(read_metrics(marked(R"({"data": [], "data": []})")));
  EXPECT_FALSE(read_pageviews(marked(R"({"sessions": [], "sessions": []})")));
  EXPECT_FALSE(read_login(marked(R"({"token": "a", "token": "b"})")));
  EXPECT_FALSE(read_websites(marked(R"([{"id": "1", "id": "2"}])")));
  EXPECT_FALSE(read_active(marked(R"({"visitors": 1, "visitors": 2})")));

  // Members a record does not name may repeat.
  auto ok = read_stats(marked(R"({"visitors": 3, "comparison": {}, "comparison": {}})"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(count_of(stat_number(ok->visitors)), 3u);
  auto sites = read_websites(marked(R"({"data": [{"id": "a", "teamId": 1, "teamId": 2}], "x": 1, "x": 2})"));
  ASSERT_TRUE(sites) << sites.error();
  EXPECT_EQ(sites->websites.size(), 1u);
  auto login = read_login(marked(R"({"token": "t", "user": {"id": 1, "id": 2}})"));
  ASSERT_TRUE(login) << login.error();
  EXPECT_EQ(*login, "t");

  // "uniques" is read but not owned by the record: of repeats the last counts.
  auto uniques = read_stats(marked(R"({"uniques": 1, "uniques": {"value": 4}})"));
  ASSERT_TRUE(uniques) << uniques.error();
  EXPECT_EQ(count_of(stat_number(uniques->uniques)), 4u);

  // Inside a free-form value the last occurrence counts, as for any JSON value.
  auto inner = read_stats(marked(R"({"pageviews": {"value": 1, "prev": 0, "value": 7}})"));
  ASSERT_TRUE(inner) << inner.error();
  EXPECT_EQ(count_of(stat_number(inner->pageviews)), 7u);
  auto online = read_active(marked(R"({"visitors": {"value": 2, "value": 9}})"));
  ASSERT_TRUE(online);
  EXPECT_EQ(*online, std::optional<std::uint32_t>(9));
  auto points = read_metrics(marked(R"([{"x": {"k": 1, "k": 2}, "y": 4}])"));
  ASSERT_TRUE(points);
  auto items = ranked(*points);
  ASSERT_EQ(items.size(), 1u);
  // A non-string "x" becomes its compact JSON text, here with the last "k".
  EXPECT_EQ(items[0].name, R"({"k":2})");
}

// A hundred thousand distinct keys plus a repeated "value" must be read in one pass. The repeat
// collapses into one member, so the object holds n + 1 members, and the last value, 5, is the
// count.
TEST(UmamiRecords, FreeFormValuesWithVeryManyKeysStayLinear) {
  std::string text = R"({"visitors": {)";
  const int n = 100000;
  for (int i = 0; i < n; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += R"("value": 1, "value": 5}})";
  auto doc = parse_marked(text);
  ASSERT_TRUE(doc);
  auto stats = read_stats(*doc);
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(count_of(stat_number(stats->visitors)), 5u);
  EXPECT_EQ(stats->visitors->size(), static_cast<std::size_t>(n + 1));
}

// 50 one-byte letters plus 100 two-byte letters give 250 bytes. The size is counted in bytes, and
// no byte of the body reaches the text.
TEST(UmamiRecords, DecodeErrorNamesThePathAndTheSizeNotTheBody) {
  std::string body(50, 'a');
  for (int i = 0; i < 100; ++i) body += "é";  // two bytes each
  auto e = decode_error("/websites", "bad", body);
  EXPECT_EQ(e.kind, Kind::InvalidResponse);
  EXPECT_EQ(e.text, "/websites: bad (body of 250 bytes not shown)");
}

// For every depth in the table, both parsers accept exactly when within_limit says so and
// otherwise give the same fixed message.
TEST(UmamiRecords, NestingDepthTable) {
  for (std::size_t depth : testing::kDepthCases) {
    auto text = testing::nested_in(R"([{"x":"/a","y":)", 2, "}]", depth);
    for (auto parsed : {parse_marked(text), parse_strict(text)}) {
      ASSERT_EQ(parsed.has_value(), testing::within_limit(depth)) << depth;
      if (!parsed) {
        EXPECT_EQ(parsed.error(), "the JSON value nests deeper than 512 levels");
      }
    }
    // A point's free-form values are read within the limit.
    if (testing::within_limit(depth)) {
      auto marked = parse_marked(text);
      EXPECT_TRUE(read_metrics(*marked).has_value()) << depth;
    }
  }
}

// Points are taken in the given order and trimmed. Points with a blank name, a negative count, a
// missing "x" or a missing "y" are skipped. A number or boolean name becomes its JSON text, and
// "6" or {"value": 5.5} count as 6 and 5. Only the first five usable points are kept, so /f and /g
// are dropped.
TEST(UmamiTopLists, FirstFiveUsablePoints) {
  auto points = read_metrics(j(R"([
    {"x": "  /blog  ", "y": 9},
    {"x": "   ", "y": 8},
    {"x": "/neg", "y": -1},
    {"x": "/missing"},
    {"y": 7},
    {"x": 404, "y": "6"},
    {"x": "/c", "y": {"value": 5.5}},
    {"x": true, "y": 4},
    {"x": "/e", "y": 3},
    {"x": "/f", "y": 2},
    {"x": "/g", "y": 1}
  ])"));
  ASSERT_TRUE(points);
  auto items = ranked(*points);
  std::vector<models::RankedItem> expected{
      {"/blog", 9, std::nullopt}, {"404", 6, std::nullopt}, {"/c", 5, std::nullopt},
      {"true", 4, std::nullopt},  {"/e", 3, std::nullopt},
  };
  EXPECT_EQ(items, expected);
  // No percentage is set, so the JSON of each item omits that member.
  for (const auto& i : items) EXPECT_FALSE(models::to_json(i).contains("percentage"));
}

// String days are keyed by their first ten characters after trimming, and integer epoch
// milliseconds by their UTC date. Counts of the same day are summed: pageviews on 2024-05-01 are 2
// + 3 + 1 = 6. "May 1", the float 1.5e12 and the uint64 maximum add nothing. A day whose count is
// null still appears with zeros. Points come out sorted by day, as (day, sessions, pageviews).
TEST(UmamiSeries, DaysSumsAndOrder) {
  auto pv = read_pageviews(j(R"({
    "pageviews": [
      {"x": "2024-05-03", "y": 4},
      {"x": "2024-05-01 10:00", "y": 2},
      {"x": "2024-05-01T00:00:00Z", "y": 3},
      {"x": 1714606200000, "y": 1},
      {"x": "May 1", "y": 100},
      {"x": 1.5e12, "y": 100},
      {"x": 18446744073709551615, "y": 100},
      {"x": "2024-05-04", "y": null}
    ],
    "sessions": [
      {"x": "2024-05-02", "y": 7},
      {"x": " 2024-05-01 ", "y": "5"}
    ]
  })"));
  ASSERT_TRUE(pv);
  // 1714606200000 is 2024-05-01T23:30:00Z.
  std::vector<models::TimeseriesPoint> expected{
      {"2024-05-01", 5, 6}, {"2024-05-02", 7, 0}, {"2024-05-03", 0, 4}, {"2024-05-04", 0, 0}};
  {
    TzGuard tz("Pacific/Kiritimati");  // UTC+14: the numeric day must not follow the local zone
    EXPECT_EQ(timeseries(*pv), expected);
  }
  // A response with no points yields no days.
  EXPECT_TRUE(timeseries(PageviewsResponse{}).empty());
}

// Only the dashes at the fifth and eighth characters are checked, so "abcd-ef-gh!" becomes the day
// "abcd-ef-gh". A text whose tenth byte is half of "é" is dropped. A negative epoch, minus one
// day, gives 1969-12-31, which sorts before the letters.
TEST(UmamiSeries, DayTextsNeedDashesAtTheirPlaces) {
  auto pv = read_pageviews(j(R"({"pageviews": [
      {"x": "2024/05/01", "y": 1}, {"x": "2024-5-1", "y": 1}, {"x": "abcd-ef-gh!", "y": 2},
      {"x": "2024-05-0é", "y": 1}, {"x": -86400000, "y": 3}]})"));
  ASSERT_TRUE(pv);
  std::vector<models::TimeseriesPoint> expected{{"1969-12-31", 0, 3}, {"abcd-ef-gh", 0, 2}};
  EXPECT_EQ(timeseries(*pv), expected);
}

// ---- the window ------------------------------------------------------------------

models::DateRange custom(const char* s, const char* e) {
  // value() throws when a date does not parse or the dates are out of order, which ends the test.
  return models::DateRange::custom(
      models::CustomWindow::ordered(models::parse_date(s).value(), models::parse_date(e).value()).value());
}

// With now at 15:30Z: today runs from local midnight to now, and yesterday ends 1 ms before
// today's midnight. last7 starts six midnights back (4 May for 10 May), counting today as its
// seventh day, and last30 starts 29 back (11 April).
TEST(UmamiWindow, NamedPeriodsInUtcAndAHalfHourZone) {
  {
    TzGuard tz("UTC");
    auto now = at("2024-05-10T15:30:00Z");
    const std::int64_t n = ms("2024-05-10T15:30:00Z");
    EXPECT_EQ(window_for(models::DateRange::today(), now).value(), (Window{ms("2024-05-10T00:00:00Z"), n}));
    EXPECT_EQ(window_for(models::DateRange::yesterday(), now).value(),
              (Window{ms("2024-05-09T00:00:00Z"), ms("2024-05-10T00:00:00Z") - 1}));
    EXPECT_EQ(window_for(models::DateRange::last7(), now).value(), (Window{ms("2024-05-04T00:00:00Z"), n}));
    EXPECT_EQ(window_for(models::DateRange::last30(), now).value(), (Window{ms("2024-04-11T00:00:00Z"), n}));
  }
  {
    // 20:00Z is already the next day in India: the local date decides.
    TzGuard tz("Asia/Kolkata");
    auto now = at("2024-05-10T20:00:00Z");
    // Local midnight of 11 May at UTC+5:30 is 18:30Z on the 10th.
    EXPECT_EQ(window_for(models::DateRange::today(), now)->start, ms("2024-05-10T18:30:00Z"));
    EXPECT_EQ(window_for(models::DateRange::yesterday(), now).value(),
              (Window{ms("2024-05-09T18:30:00Z"), ms("2024-05-10T18:30:00Z") - 1}));
  }
}

// 30 March starts in CET (UTC+1), at 23:00Z the day before. The midnight after 31 March is already
// in CEST, so the window spans 47 hours.
TEST(UmamiWindow, CustomPeriods) {
  TzGuard tz("Europe/Berlin");
  auto now = at("2024-05-10T08:00:00Z");
  // Ends in the past: 1 ms before the midnight after its last day (CEST, UTC+2).
  EXPECT_EQ(window_for(custom("2024-03-30", "2024-03-31"), now).value(),
            (Window{ms("2024-03-29T23:00:00Z"), ms("2024-03-31T22:00:00Z") - 1}));
  // Ends today: ends now.
  EXPECT_EQ(window_for(custom("2024-05-09", "2024-05-10"), now).value(),
            (Window{ms("2024-05-08T22:00:00Z"), ms("2024-05-10T08:00:00Z")}));
}

// Yesterday fails as well, because its end would be the missing midnight, and day_start_millis
// gives nothing for today's start (0 days back). One day back gives 10 March's midnight at UTC-5,
// 05:00Z.
TEST(UmamiWindow, HavanaMissingMidnight) {
  // On 2018-03-11 Havana's clocks jumped from 00:00 to 01:00.
  TzGuard tz("America/Havana");
  auto now = at("2018-03-11T16:00:00Z");
  for (auto range : {models::DateRange::today(), models::DateRange::yesterday(), models::DateRange::last7(),
                     models::DateRange::last30()}) {
    auto w = window_for(range, now);
    ASSERT_FALSE(w) << range.fmt();
    EXPECT_EQ(w.error(), ProviderError::unsupported(models::Provider::Umami, "this calendar date"));
    EXPECT_EQ(w.error().message(), "umami does not offer 'this calendar date'");
  }
  EXPECT_FALSE(day_start_millis(now, 0));
  EXPECT_EQ(day_start_millis(now, 1), ms("2018-03-10T05:00:00Z"));
  // A custom period that neither starts on that day nor ends the day before it is fetched.
  EXPECT_EQ(window_for(custom("2018-03-01", "2018-03-05"), now).value(),
            (Window{ms("2018-03-01T05:00:00Z"), ms("2018-03-06T05:00:00Z") - 1}));
  // A custom period starting on the missing day, or ending the day before it, needs that midnight
  // and is refused.
  EXPECT_FALSE(window_for(custom("2018-03-11", "2018-03-11"), now));
  EXPECT_FALSE(window_for(custom("2018-03-01", "2018-03-10"), now));
  // The day after: today exists again, and 7d reaches back over the missing midnight.
  auto next = at("2018-03-12T16:00:00Z");
  // Today starts at 04:00Z, midnight at UTC-4, while yesterday would start at the missing midnight
  // and fails.
  EXPECT_EQ(window_for(models::DateRange::today(), next)->start, ms("2018-03-12T04:00:00Z"));
  EXPECT_FALSE(window_for(models::DateRange::yesterday(), next));
}

TEST(UmamiWindow, HavanaRepeatedMidnightTakesTheEarlierInstant) {
  // On 2018-11-04 Havana's clocks went back from 01:00 CDT to 00:00 CST.
  TzGuard tz("America/Havana");
  auto on_the_day = at("2018-11-04T17:00:00Z");
  // Of the two local midnights the earlier one, 00:00 CDT at 04:00Z, starts the day.
  EXPECT_EQ(window_for(models::DateRange::today(), on_the_day)->start, ms("2018-11-04T04:00:00Z"));
  auto next = at("2018-11-05T17:00:00Z");
  auto y = window_for(models::DateRange::yesterday(), next).value();
  EXPECT_EQ(y, (Window{ms("2018-11-04T04:00:00Z"), ms("2018-11-05T05:00:00Z") - 1}));
  // The day from 00:00 CDT to 00:00 CST lasts 25 hours.
  EXPECT_EQ(y.end + 1 - y.start, 25 * 3600 * 1000LL);
}

// startAt comes before endAt, and both are plain decimal milliseconds, with a negative value kept
// as is.
TEST(UmamiWindow, QueryPairs) {
  http::Pairs expected{{"startAt", "-5"}, {"endAt", "1714608000000"}};
  EXPECT_EQ(window_query(-5, 1714608000000), expected);
}

}  // namespace
}  // namespace glimmerdash::providers::umami
