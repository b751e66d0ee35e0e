// Reading Clicky's answers and values without the network.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "providers/clicky/clicky.hpp"
#include "providers/clicky/internal.hpp"
#include "support/deep_json.hpp"

namespace glimmerdash::providers::clicky {
namespace {

using Kind = ProviderError::Kind;

// Parses the literal into a local Json and passes its address to as_f64, which takes a pointer so
// that a missing field can be passed as null (see the last case of NumberRule).
std::optional<double> f64(const char* json) {
  Json v = Json::parse(json);
  return as_f64(&v);
}

// Strings are read as numbers after trimming white space and dropping every comma wherever it
// stands, so "1,2,3.5" becomes 123.5. Signs, a bare leading or trailing point, and exponents are
// accepted. Exponents out of range give infinity or zero instead of failing, and the words for
// infinity and NaN are read too.
TEST(ClickyValues, NumberRule) {
  EXPECT_EQ(f64("12"), 12.0);
  EXPECT_EQ(f64("-4.5"), -4.5);
  EXPECT_EQ(f64(R"("1,234")"), 1234.0);
  EXPECT_EQ(f64(R"("  12.7 ")"), 12.7);
  EXPECT_EQ(f64(R"("1,2,3.5")"), 123.5);
  EXPECT_EQ(f64(R"("+3")"), 3.0);
  EXPECT_EQ(f64(R"(".5")"), 0.5);
  EXPECT_EQ(f64(R"("5.")"), 5.0);
  EXPECT_EQ(f64(R"("1e3")"), 1000.0);
  EXPECT_EQ(f64(R"("-2E-1")"), -0.2);
  EXPECT_EQ(f64(R"("1e400")"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(f64(R"("-1e400")"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(f64(R"("1e-400")"), 0.0);
  EXPECT_EQ(f64(R"("Infinity")"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(f64(R"("-inf")"), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(*f64(R"("NaN")")));
  // A non-breaking space is Unicode white space.
  EXPECT_EQ(f64("\"\xC2\xA0" "7\""), 7.0);
  // Each of these gives no value: empty or blank text, a dangling exponent or point, hex, inner
  // spaces, a doubled sign, NaN with a payload, and any JSON value that is neither a number nor a
  // string, null included.
  for (const char* absent : {R"("")", R"("   ")", R"("abc")", R"("1e")", R"("e5")", R"(".")", R"("0x10")",
                             R"("1 2")", R"("--1")", "\"nan(1)\"", "null", "true", "[1]", R"({"a":1})"})
    EXPECT_EQ(f64(absent), std::nullopt) << absent;
  // A null pointer stands for an absent field and reads as no value.
  EXPECT_EQ(as_f64(static_cast<const Json*>(nullptr)), std::nullopt);
}

// count clamps a reading into an unsigned 64-bit total. Absent, negative and NaN give 0, and
// fractions are cut toward zero (12.9 gives 12). Values past the range, infinity included,
// saturate at the maximum. online_count keeps absence as no value and saturates at the 32-bit
// maximum, so 5e9 gives 4294967295.
TEST(ClickyValues, CountAndOnlineCount) {
  EXPECT_EQ(count(std::nullopt), 0u);
  EXPECT_EQ(count(12.9), 12u);
  EXPECT_EQ(count(-3.0), 0u);
  EXPECT_EQ(count(std::nan("")), 0u);
  EXPECT_EQ(count(1e30), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(count(std::numeric_limits<double>::infinity()), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(online_count(std::nullopt), std::nullopt);
  EXPECT_EQ(online_count(5e9), 4294967295u);
  EXPECT_EQ(online_count(-2.0), 0u);
  EXPECT_EQ(online_count(std::nan("")), 0u);
  EXPECT_EQ(online_count(3.99), 3u);
}

// text turns one field of a record into display text. A value wrapped in arrays, here two deep, is
// unwrapped. Strings are trimmed, and numbers and booleans are written out. Objects, empty arrays,
// blank strings, null and missing keys give no value.
TEST(ClickyValues, TextRule) {
  Json item = Json::parse(R"({"nested":[[" x "]],"zero":0,"no":false,"obj":{},"empty":[],"blank":"  ",
                              "null":null,"pi":12.5,"big":1e21,"neg":-7})");
  EXPECT_EQ(text(item, "nested"), "x");
  EXPECT_EQ(text(item, "zero"), "0");
  EXPECT_EQ(text(item, "no"), "false");
  EXPECT_EQ(text(item, "obj"), std::nullopt);
  EXPECT_EQ(text(item, "empty"), std::nullopt);
  EXPECT_EQ(text(item, "blank"), std::nullopt);
  EXPECT_EQ(text(item, "null"), std::nullopt);
  EXPECT_EQ(text(item, "missing"), std::nullopt);
  EXPECT_EQ(text(item, "pi"), "12.5");
  // 1e21 is compared after converting back, so the check holds whether the number is written in
  // plain or exponent form.
  EXPECT_EQ(std::stod(*text(item, "big")), 1e21);
  EXPECT_EQ(text(item, "neg"), "-7");
  // A record that is not an object has no fields, so every key gives no value.
  EXPECT_EQ(text(Json("bare"), "nested"), std::nullopt);
}

// date_param maps each preset range to a fixed word and a custom window to its start and end
// joined by a comma. A start older than the history limit is refused as PlanRequired.
TEST(ClickyValues, DateParam) {
  using models::CalendarDate;
  using models::CustomWindow;
  using models::DateRange;
  CalendarDate today{2025, 3, 31};
  EXPECT_EQ(date_param(DateRange::today(), today), "today");
  EXPECT_EQ(date_param(DateRange::yesterday(), today), "yesterday");
  EXPECT_EQ(date_param(DateRange::last7(), today), "last-7-days");
  EXPECT_EQ(date_param(DateRange::last30(), today), "last-30-days");
  EXPECT_EQ(date_param(DateRange::custom(CustomWindow{{2024, 3, 31}, {2024, 4, 2}}), today),
            "2024-03-31,2024-04-02");
  // A start after today passes here (the commands refuse it earlier).
  EXPECT_EQ(date_param(DateRange::custom(CustomWindow{{2025, 4, 2}, {2025, 4, 3}}), today), "2025-04-02,2025-04-03");
  // This start is one day earlier than the custom start accepted above, and it is the one refused;
  // the message reports it as 367 days back.
  auto refused = date_param(DateRange::custom(CustomWindow{{2024, 3, 30}, {2024, 4, 2}}), today);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::PlanRequired);
  EXPECT_EQ(refused.error().message(),
            "Clicky keeps at most 366 days of history (31 days on a free plan), and 2024-03-30 is 367 days ago. "
            "Pick a later start date.");
  // Leap years count by calendar days.
  EXPECT_TRUE(date_param(DateRange::custom(CustomWindow{{2024, 2, 29}, {2024, 3, 2}}), CalendarDate{2025, 2, 28}));
  // With today at the end of February, a start on the leap day a year back is still accepted,
  // while the day before it is refused: the same boundary as the pair above.
  EXPECT_FALSE(date_param(DateRange::custom(CustomWindow{{2024, 2, 28}, {2024, 3, 2}}), CalendarDate{2025, 2, 28}));
}

// read_stats_blocks turns the answer into blocks of dates of items and drops the keys it does not
// read. A block without dates, or with null dates, reads as having none, and an empty array gives
// no blocks.
TEST(ClickyAnswers, StatsBlocksRead) {
  auto blocks = read_stats_blocks(R"([{"type":"pages","extra":1,"dates":[{"date":"2025-01-01","items":[
      {"title":"Home","value":"5","value_percent":null,"url":"/","other":[1,2]}]}]},{"type":"visitors"}])");
  ASSERT_TRUE(blocks) << blocks.error();
  ASSERT_EQ(blocks->size(), 2u);
  EXPECT_EQ((*blocks)[0].dates[0].items[0].title, "Home");
  EXPECT_FALSE((*blocks)[0].dates[0].items[0].value_percent);  // null counts as absent
  EXPECT_TRUE((*blocks)[1].dates.empty());
  ASSERT_TRUE(read_stats_blocks("[]"));
  EXPECT_TRUE(read_stats_blocks("[]")->empty());
  EXPECT_TRUE(read_stats_blocks(R"([{"type":"x","dates":null}])"));
}

// Each text here must be refused. They cover the wrong JSON shape at some level, a missing or null
// type, text that is not JSON, and a key given twice inside a block, a date or an item.
TEST(ClickyAnswers, StatsBlocksUnreadable) {
  for (const char* text : {
           R"({"type":"x"})",                                           // not an array
           R"([{"dates":[]}])",                                         // no type
           R"([{"type":null}])",                                        // null type
           R"([{"type":"x","type":"y"}])",                              // a repeated field
           R"([{"type":"x","dates":[{"items":[],"items":[]}]}])",       // repeated in a date
           R"([{"type":"x","dates":[{"items":[{"value":1,"value":2}]}]}])",  // repeated in an item
           R"([{"type":"x","dates":[{"items":[{"title":5}]}]}])",       // title is text
           R"([{"type":"x","dates":"no"}])",
           R"([1])",
           "not json",
       })
    EXPECT_FALSE(read_stats_blocks(text)) << text;
  // Repeated keys that no record reads are not a fault.
  EXPECT_TRUE(read_stats_blocks(R"([{"type":"x","n":1,"n":2,"dates":[{"items":[{"value":{"a":1,"a":2}}]}]}])"));
}

// One expected mapping from an error answer to a ProviderError kind and, for InvalidResponse, to
// its text.
struct ErrorCase {
  const char* text;
  Kind kind;
  const char* detail;  // for InvalidResponse: exact, or a prefix ending in ": "
};

// Error messages about the site key, access or a password, matched in any letter case, map to
// Unauthorized. Case folding reaches non-ASCII letters, as the Kelvin case shows. Other messages
// pass through as InvalidResponse text. In an array of errors the last one decides: "no access"
// followed by "Try later" gives "Try later". An empty array gives empty text. Text that cannot be
// read, including a repeated error key, gives the fixed prefix with more after it.
TEST(ClickyAnswers, StatsErrorMapping) {
  const ErrorCase cases[] = {
      {R"({"error":"Invalid sitekey"})", Kind::Unauthorized, ""},
      {R"([{"error":"first"},{"error":"No ACCESS to this site"}])", Kind::Unauthorized, ""},
      {R"({"error":"Wrong site key"})", Kind::Unauthorized, ""},
      {R"({"error":"Bad PASSWORD"})", Kind::Unauthorized, ""},
      {"{\"error\":\"site \xE2\x84\xAA" "ey missing\"}", Kind::Unauthorized, ""},  // Kelvin sign lower-cases to k
      {R"({"error":"Too many requests"})", Kind::InvalidResponse, "Too many requests"},
      {R"([{"error":"no access"},{"error":"Try later"}])", Kind::InvalidResponse, "Try later"},
      {"[]", Kind::InvalidResponse, ""},
      {R"({"status":"ok"})", Kind::InvalidResponse, "could not read the Clicky response: "},
      {R"({"error":"a","error":"Invalid"})", Kind::InvalidResponse, "could not read the Clicky response: "},
      {"<html>", Kind::InvalidResponse, "could not read the Clicky response: "},
  };
  for (const auto& c : cases) {
    ProviderError e = stats_error(c.text);
    EXPECT_EQ(e.kind, c.kind) << c.text;
    std::string detail = c.detail;
    // A detail ending in ": " is a prefix, so the text must start with it and carry something
    // after it. Unauthorized cases leave their text unchecked.
    if (!detail.empty() && detail.ends_with(": ")) {
      EXPECT_TRUE(e.text.starts_with(detail) && e.text.size() > detail.size()) << c.text << " -> " << e.text;
    } else if (c.kind == Kind::InvalidResponse) {
      EXPECT_EQ(e.text, detail) << c.text;
    }
  }
}

TEST(ClickyAnswers, DeeplyNestedAnswersWithManyKeysAreReadInOnePass) {
  // Every key of an object used to cost as much as the keys before it and the
  // nesting around it: such an answer held a worker for tens of seconds. The
  // arrays and the object together are as deep as the nesting limit allows.
  const std::size_t depth = models::kMaxJsonDepth - 1, keys = 100000;
  // depth arrays wrap one object of keys k0 to k99999, then k7 is given a second time, so exactly
  // one key repeats.
  std::string text(depth, '[');
  text += '{';
  for (std::size_t i = 0; i < keys; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
  text += ",\"k7\":2}";
  text += std::string(depth, ']');
  // detail::parse records each repeated key by its path: one "[]" per enclosing array, then "|"
  // and the key name.
  auto p = detail::parse(text);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->duplicates, std::set<std::string>{std::string("") + [&] {
              std::string path;
              for (std::size_t i = 0; i < depth; ++i) path += "[]";
              return path;
            }() + "|k7"});
  // The outer value is an array and not an error object, so it maps to InvalidResponse even though
  // it parses.
  EXPECT_EQ(stats_error(text).kind, Kind::InvalidResponse);
}

// An unreadable answer may hold a site key: its error gives the position and
// the size, never the answer's text.
TEST(ClickyAnswers, UnreadableAnswersAreNotQuoted) {
  // Three answers, each unreadable for a different reason and each holding a key-like string: a
  // stray word, an unterminated string, and a number out of range.
  for (std::string text : {R"([{"type":"visitors","sitekey":"sk-SECRET-1" oops}])", R"({"error":"sk-SECRET-2)",
                           R"([{"type":"x","n":1e99999,"k":"sk-SECRET-3"}])"}) {
    auto e = stats_error(text);
    EXPECT_EQ(e.kind, Kind::InvalidResponse) << text;
    // The message ends with the byte count of the whole answer, text.size(), in place of any
    // excerpt.
    EXPECT_TRUE(e.text.ends_with(" (body of " + std::to_string(text.size()) + " bytes not shown)")) << e.text;
    EXPECT_EQ(e.text.find("SECRET"), std::string::npos) << e.text;
    auto blocks = read_stats_blocks(text);
    ASSERT_FALSE(blocks) << text;
    EXPECT_EQ(blocks.error().find("SECRET"), std::string::npos) << blocks.error();
  }
}

// Every reader of Clicky answers, at each depth: read within the nesting
// limit, its decode error past it.
TEST(ClickyAnswers, NestingDepthTable) {
  using glimmerdash::testing::kDepthCases;
  using glimmerdash::testing::nested_in;
  using glimmerdash::testing::within_limit;
  // The exact decode error that both the readers and detail::parse give past the nesting limit.
  const std::string too_deep = "the JSON value nests deeper than 512 levels";
  for (std::size_t depth : kDepthCases) {
    // within_limit tells, for each depth of the shared table, whether a document nested that deep
    // must be read.
    const bool fits = within_limit(depth);
    // Stats answers (the snapshot and login-test road), fast and general readers.
    auto stats =
        nested_in(R"([{"type":"visitors","dates":[{"date":"d","items":[{"value":"4","x":)", 6, "}]}]}]", depth);
    auto blocks = read_stats_blocks(stats);
    ASSERT_EQ(blocks.has_value(), fits) << depth;
    if (fits) {
      // Within the limit the deep value under x is skipped, and the item's "4" still reads as 4.
      EXPECT_EQ(blocks->at(0).dates.at(0).items.at(0).value, 4.0);
    }
    if (!fits) {
      EXPECT_EQ(blocks.error(), too_deep);
    }
    // The general reader must give the same yes or no as the direct one at every depth.
    auto general = detail::general_stats_blocks(stats);
    EXPECT_EQ(general.has_value(), fits) << depth;
    // A nested item value is read in place, not copied.
    auto in_value = nested_in(R"([{"type":"visitors","dates":[{"items":[{"value":)", 6, "}]}]}]", depth);
    auto read = read_stats_blocks(in_value);
    ASSERT_EQ(read.has_value(), fits) << depth;
    if (fits) {
      // An item value that is a deep array is not a number, so value is empty and the answer is
      // not refused.
      EXPECT_FALSE(read->at(0).dates.at(0).items.at(0).value);
    }
    // Error answers.
    auto error = nested_in(R"({"error":"Try later","x":)", 1, "}", depth);
    // Within the limit the deep x is ignored and the error text comes through. Past it the answer
    // is unreadable, and the message carries the prefix, the depth error and the body size.
    EXPECT_EQ(stats_error(error), fits ? ProviderError::invalid_response("Try later")
                                       : ProviderError::invalid_response("could not read the Clicky response: " +
                                                                         too_deep + " (body of " +
                                                                         std::to_string(error.size()) +
                                                                         " bytes not shown)"))
        << depth;
    // A site list is not an error answer at any depth, so account_error gives none.
    EXPECT_FALSE(account_error(nested_in(R"([{"site_id":1,"x":)", 2, "}]", depth)));
    // The account site list, with a nested site id.
    auto sites = detail::parse(nested_in(R"([{"sitekey":"k","site_id":)", 2, "}]", depth), detail::Quote::No);
    // Parsing alone decides at each depth; read_account_sites runs only on a parsed value.
    ASSERT_EQ(sites.has_value(), fits) << depth;
    if (fits) {
      auto list = detail::read_account_sites(*sites);
      ASSERT_TRUE(list);
      EXPECT_FALSE(list->at(0).site_id) << "a nested id is no usable id";
    } else {
      EXPECT_EQ(sites.error(), too_deep);
    }
  }
}

// account_error answers only for an error answer. Lists, objects without an error, and unreadable
// text all give none. A login failure maps to Unauthorized, and any other error maps to
// InvalidResponse carrying its text.
TEST(ClickyAnswers, AccountErrorOnlyForErrorAnswers) {
  EXPECT_EQ(account_error("[]"), std::nullopt);
  EXPECT_EQ(account_error(R"([{"site_id":1}])"), std::nullopt);
  EXPECT_EQ(account_error(R"({"sites":[]})"), std::nullopt);
  EXPECT_EQ(account_error("garbage"), std::nullopt);
  auto e = account_error(R"({"error":"Invalid username or password"})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, Kind::Unauthorized);
  auto other = account_error(R"([{"error":"Account suspended"}])");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->kind, Kind::InvalidResponse);
  EXPECT_EQ(other->text, "Account suspended");
}

// read_account_sites accepts a bare array of sites or an object holding them under sites, and
// keeps site_id as raw Json, number or string. It refuses a missing or non-array sites, a
// non-string sitekey, and a record key given twice.
TEST(ClickyAnswers, AccountSiteList) {
  auto read = [](const char* text) {
    auto p = detail::parse(text);
    EXPECT_TRUE(p) << text;
    return detail::read_account_sites(*p);
  };
  auto bare = read(R"([{"site_id":101,"sitekey":"k","nickname":"N","hostname":"h","x":1}])");
  ASSERT_TRUE(bare);
  ASSERT_EQ(bare->size(), 1u);
  EXPECT_EQ((*bare)[0].site_id, Json(101));
  auto wrapped = read(R"({"status":"ok","sites":[{"site_id":"7"}]})");
  ASSERT_TRUE(wrapped);
  EXPECT_EQ((*wrapped)[0].site_id, Json("7"));
  EXPECT_FALSE(read(R"({"status":"ok"})"));
  EXPECT_FALSE(read(R"({"sites":{"a":1}})"));
  EXPECT_FALSE(read(R"([{"sitekey":1}])"));
  EXPECT_FALSE(read(R"({"sites":[{"hostname":"a","hostname":"b"}]})"));
}

// A non-blank sitekey picks the site-key road even when a username is present; a blank one counts
// as none. A username without a password reports the missing password. No usable username reports
// the missing sitekey.
TEST(ClickyLogins, ConnectMode) {
  using models::ProviderCredentials;
  auto mode = [](std::map<std::string, std::string> f) { return connect_mode(ProviderCredentials(std::move(f))); };
  EXPECT_EQ(mode({{"sitekey", "k"}, {"username", "u"}}), ConnectMode::SiteKey);
  EXPECT_EQ(mode({{"sitekey", "   "}, {"username", "u"}, {"password", "p"}}), ConnectMode::Account);
  auto no_password = mode({{"username", "u"}});
  ASSERT_FALSE(no_password);
  EXPECT_EQ(no_password.error(), ProviderError::missing_field("password"));
  EXPECT_EQ(mode({}).error(), ProviderError::missing_field("sitekey"));
  EXPECT_EQ(mode({{"username", " "}, {"password", "p"}}).error(), ProviderError::missing_field("sitekey"));
}

// The key stored as "sitekey:" plus the site's provider id wins over the plain sitekey. A blank
// per-site key is refused instead of falling back. A key for 1010 is not taken for site 101, so
// ids are matched whole, not as prefixes.
TEST(ClickyLogins, SiteKeyLookup) {
  using models::ProviderCredentials;
  models::AnalyticsSite site;
  site.provider_site_id = "101";
  auto key = [&](std::map<std::string, std::string> f) {
    return ClickyProvider::sitekey(ProviderCredentials(std::move(f)), site);
  };
  EXPECT_EQ(key({{"sitekey:101", "per-site"}, {"sitekey", "plain"}}), "per-site");
  EXPECT_EQ(key({{"sitekey", " plain "}}), " plain ");  // as stored; trimmed where it is sent
  EXPECT_EQ(key({{"sitekey:101", "  "}, {"sitekey", "plain"}}).error(), ProviderError::missing_field("sitekey"));
  EXPECT_EQ(key({{"username", "u"}, {"password", "p"}}).error(), ProviderError::missing_field("sitekey"));
  EXPECT_EQ(key({{"sitekey:1010", "other"}}).error(), ProviderError::missing_field("sitekey"));
}

// ranked keeps items that have a non-blank title and a readable value, trims titles, clamps
// negative values to 0, and keeps value_percent when it is given. Of five items only Neg and /a
// survive, and here they keep their input order even though 0 is below 1234.
TEST(ClickySnapshotPieces, RankedEntries) {
  auto blocks = read_stats_blocks(R"([{"type":"pages","dates":[{"items":[
      {"title":"  ","value":3},{"title":"No value"},{"title":"Neg","value":-4},
      {"title":" /a ","value":"1,234","value_percent":"12.5","url":"/a"},{"title":"B","value":"x"}]}]}])");
  ASSERT_TRUE(blocks);
  auto items = ranked((*blocks)[0].dates[0].items);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], (models::RankedItem{"Neg", 0, std::nullopt}));
  EXPECT_EQ(items[1], (models::RankedItem{"/a", 1234, 12.5}));
}

// timeseries gives one point per date across visitors and actions-pageviews, sorted by date. Only
// the first visitors block counts, so the second block's date never appears. A date seen twice
// ends with 6 from 5 and 6. A date whose items are empty still gets a point with zeros, and a side
// with no entry for a date gives 0.
TEST(ClickySnapshotPieces, TimeseriesMergesAndSorts) {
  auto blocks = read_stats_blocks(R"([
      {"type":"visitors","dates":[{"date":"2025-01-02","items":[{"value":"5"}]},
                                  {"date":"2025-01-01","items":[{"value":3}]},
                                  {"date":"2025-01-02","items":[{"value":6}]}]},
      {"type":"visitors","dates":[{"date":"2025-01-09","items":[{"value":99}]}]},
      {"type":"actions-pageviews","dates":[{"date":"2025-01-01","items":[{"value":10}]},
                                           {"date":"2025-01-03","items":[]}]}])");
  ASSERT_TRUE(blocks);
  auto points = timeseries(*blocks);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0], (models::TimeseriesPoint{"2025-01-01", 3, 10}));
  EXPECT_EQ(points[1], (models::TimeseriesPoint{"2025-01-02", 6, 0}));
  EXPECT_EQ(points[2], (models::TimeseriesPoint{"2025-01-03", 0, 0}));
}

// first_value looks only at the first block of the type, that block's first date and that date's
// first item. The first visitors date is empty, so the answer is none even though later dates and
// blocks hold values.
TEST(ClickySnapshotPieces, FirstValueLooksOnlyAtTheFirstOfEverything) {
  auto blocks = read_stats_blocks(R"([
      {"type":"visitors","dates":[{"items":[]},{"items":[{"value":9}]}]},
      {"type":"visitors","dates":[{"items":[{"value":7}]}]},
      {"type":"bounce-rate","dates":[{"items":[{"value":"41.5"},{"value":1}]}]}])");
  ASSERT_TRUE(blocks);
  EXPECT_EQ(first_value(*blocks, "visitors"), std::nullopt);
  EXPECT_EQ(first_value(*blocks, "bounce-rate"), 41.5);
  EXPECT_EQ(first_value(*blocks, "missing"), std::nullopt);
}

}  // namespace
}  // namespace glimmerdash::providers::clicky

namespace glimmerdash::providers::clicky {
namespace {

// Optional numbers match when both are absent, equal, or both NaN, since NaN never equals itself.
bool same_number(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return *a == *b || (std::isnan(*a) && std::isnan(*b));
}

// Walks blocks, dates and items in step and compares every field the readers fill, with sizes
// checked first so indexing stays in range.
bool same_blocks(const std::vector<StatsBlock>& a, const std::vector<StatsBlock>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].type != b[i].type || a[i].dates.size() != b[i].dates.size()) return false;
    for (std::size_t j = 0; j < a[i].dates.size(); ++j) {
      const auto &x = a[i].dates[j], &y = b[i].dates[j];
      if (x.date != y.date || x.items.size() != y.items.size()) return false;
      for (std::size_t k = 0; k < x.items.size(); ++k) {
        const auto &p = x.items[k], &q = y.items[k];
        if (p.title != q.title || p.url != q.url || !same_number(p.value, q.value) ||
            !same_number(p.value_percent, q.value_percent))
          return false;
      }
    }
  }
  return true;
}

// The direct reader must agree with the general one wherever it answers, and
// must never accept what the general one refuses.
void expect_readers_agree(const std::string& text) {
  // Both readers run before the early return, so every damaged text goes through the general
  // reader as well.
  auto fast = detail::fast_stats_blocks(text);
  auto general = detail::general_stats_blocks(text);
  if (!fast) return;
  ASSERT_TRUE(general) << "direct reader accepted: " << text;
  EXPECT_TRUE(same_blocks(*fast, *general)) << text;
}

TEST(ClickyAnswers, DirectReaderAgreesWithTheGeneralOne) {
  // The direct reader must read each entry itself. Between them they hold escapes, surrogate
  // pairs, nulls where values go, integers past 64 bits, unknown and repeated unread keys, and
  // values of every JSON type in item fields.
  const std::vector<std::string> corpus = {
      "[]",
      " [ ] \n",
      R"([{"type":"visitors","dates":[{"date":"2025-01-01","items":[{"value":"1,234"}]}]}])",
      R"([{"type":"pages","x":{"a":[1,{"b":null}],"a":2},"dates":[{"date":null,"items":[
          {"title":"Caf\u00e9 \ud83d\ude00 \"q\" \\ \/","value":-0,"value_percent":1.5e2,"url":null,"z":[true,false]},
          {"title":"\u00e9t\u00e9","value":18446744073709551616,"value_percent":-9223372036854775809},
          {"value":true,"value_percent":"nan"},{"value":"  12.7 "},{}]},{"items":null},{}]},
          {"type":"t","dates":null}])",
      R"([{"type":"a","dates":[{"items":[{"value":0.1},{"value":1E-3},{"value":123456789012345678901234567890}]}]}])",
  };
  for (const auto& text : corpus) {
    ASSERT_TRUE(detail::fast_stats_blocks(text)) << "not read directly: " << text;
    expect_readers_agree(text);
  }
  // Refusals of the general reader are refusals here too.
  for (const char* text : {R"([{"type":"a","type":"b"}])", R"([{"type":null}])", R"([{"type":"a","dates":[{"items":[{"value":[1]}]}]}])",
                           "[1e400]", R"([{"type":"\ud800"}])", "[{\"type\":\"\x01\"}]", "[{\"type\":\"\xC3\"}]", "\xEF\xBB\xBF[]",
                           R"([{"type":"a"}] x)", "[01]", R"([{"type":"a",}])"})
    expect_readers_agree(text);

  // Random damage to every corpus entry.
  std::mt19937 rng(20250331);
  // Damage is drawn from JSON punctuation, number and literal characters, and a few control and
  // non-ASCII bytes.
  const std::string alphabet = "\"{}[],:\\ 0-+.eEnultrfau\x01\x80\xC3\xA9";
  for (const auto& base : corpus) {
    for (int round = 0; round < 1500; ++round) {
      std::string text = base;
      // Each round makes one to three edits: delete a byte, insert one from the alphabet, or
      // duplicate a run of 1 to 12 bytes at the same spot.
      int edits = 1 + static_cast<int>(rng() % 3);
      for (int e = 0; e < edits && !text.empty(); ++e) {
        std::size_t at = rng() % text.size();
        switch (rng() % 3) {
          case 0: text.erase(at, 1); break;
          case 1: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
          default: text.insert(at, text.substr(at, 1 + rng() % 12)); break;
        }
      }
      expect_readers_agree(text);
      // Stops at the first failure so that one disagreement does not repeat across thousands of
      // rounds.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace glimmerdash::providers::clicky
