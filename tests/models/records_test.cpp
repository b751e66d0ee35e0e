/*
 * Tests of how records are written and read back. The snapshot writer is held to an exact text,
 * and the reader must give back what the writer wrote while ignoring unknown keys.
 * `read_back_form` must equal the reader's result for every writable snapshot. The strict reader
 * must refuse wrong types, missing fields, repeated known keys, trailing text and deep nesting,
 * with errors that never quote the input. Other records are checked for which absent fields they
 * omit and which they write as null.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "models/models.hpp"
#include "models/settings.hpp"
#include "models/strict_json.hpp"
#include "support/deep_json.hpp"

namespace glimmerdash::models {
namespace {

// A Full snapshot on a custom range, with one absent percentage and no online count, so both ways
// the writer handles absent values show in its text.
AnalyticsSnapshot sample() {
  AnalyticsSnapshot s;
  s.site_id = "site-1";
  s.fetched_at = "2024-03-05T07:08:09.120+00:00";
  s.date_range = *DateRange::from_str("custom:2024-03-01:2024-03-31");
  s.detail = SnapshotDetail::Full;
  s.metrics = {10, 20, 42.5, 61.0, std::nullopt};
  s.top_pages = {{"/", 5, 50.0}, {"/about", 3, std::nullopt}};
  s.top_sources = {{"google", 4, std::nullopt}};
  s.visitors_timeseries = {{"2024-03-01", 1, 2}, {"2024-03-02", 3, 4}};
  return s;
}

TEST(Snapshot, WritesTheStoredFormExactly) {
  // Keys come in a fixed order. An absent percentage drops its key, while an absent visitorsOnline
  // is written as null. Empty lists are written as [], and 61.0 keeps its fraction.
  EXPECT_EQ(to_json(sample()).dump(),
            R"({"siteId":"site-1","fetchedAt":"2024-03-05T07:08:09.120+00:00","dateRange":"custom:2024-03-01:2024-03-31",)"
            R"("detail":"full","metrics":{"visitors":10,"pageviews":20,"bounceRate":42.5,"avgDuration":61.0,"visitorsOnline":null},)"
            R"("topPages":[{"name":"/","value":5,"percentage":50.0},{"name":"/about","value":3}],)"
            R"("topSources":[{"name":"google","value":4}],"topCountries":[],"topBrowsers":[],)"
            R"("visitorsTimeseries":[{"date":"2024-03-01","visitors":1,"pageviews":2},{"date":"2024-03-02","visitors":3,"pageviews":4}]})");
}

TEST(Snapshot, RoundTripsAndIgnoresUnknownKeys) {
  auto text = to_json(sample()).dump();
  auto back = snapshot_from_json_text(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, sample());

  // Unknown keys at the top and inside a list item are ignored. A missing visitorsOnline reads as
  // absent, and an integer 42 is accepted for a float field as 42.0.
  auto j = to_json(sample());
  j["extra"] = {1, 2};
  j["topPages"][0]["more"] = "x";
  j["metrics"].erase("visitorsOnline");
  j["metrics"]["bounceRate"] = 42;
  auto lenient = snapshot_from_json_text(j.dump());
  ASSERT_TRUE(lenient) << lenient.error();
  EXPECT_FALSE(lenient->metrics.visitors_online);
  EXPECT_EQ(lenient->metrics.bounce_rate, 42.0);
}

// The read-back form stands in for reading the stored text again, so it must
// be exactly what the reader gives for every snapshot the writer can write.
TEST(Snapshot, ReadBackFormIsWhatTheReaderGivesBack) {
  // JSON has no form for NaN or the infinities, so these cases check only that `read_back_form`
  // agrees with whatever the writer and reader make of them.
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::function<void(AnalyticsSnapshot&)> change;
  };
  // Each case starts from the sample switched to today and Overview, then makes one change.
  std::vector<Case> cases{
      {"plain today", [](AnalyticsSnapshot&) {}},
      {"yesterday", [](AnalyticsSnapshot& s) { s.date_range = DateRange::yesterday(); }},
      {"7d", [](AnalyticsSnapshot& s) { s.date_range = DateRange::last7(); }},
      {"30d", [](AnalyticsSnapshot& s) { s.date_range = DateRange::last30(); }},
      {"a window left on a named period",
       [](AnalyticsSnapshot& s) { s.date_range.window = {{2024, 3, 1}, {2024, 3, 9}}; }},
      {"not-a-number metrics", [=](AnalyticsSnapshot& s) { s.metrics.bounce_rate = s.metrics.avg_duration = kNan; }},
      {"infinite metrics", [=](AnalyticsSnapshot& s) {
         s.metrics.bounce_rate = kInf;
         s.metrics.avg_duration = -kInf;
       }},
      {"non-finite percentages in every list", [=](AnalyticsSnapshot& s) {
         s.top_pages = {{"/", 1, kNan}, {"/b", 2, kInf}};
         s.top_sources = {{"x", 1, -kInf}};
         s.top_countries = {{"y", 1, kNan}, {"z", 0, std::nullopt}};
         s.top_browsers = {{"w", 3, kInf}};
       }},
      {"awkward finite floats", [](AnalyticsSnapshot& s) {
         // 0.1 + 0.2 is not exactly 0.3, -0.0 carries a sign, and denorm_min and max are the
         // extremes of a double's decimal text.
         s.metrics.bounce_rate = 0.1 + 0.2;
         s.metrics.avg_duration = -0.0;
         s.top_pages = {{"/", 1, std::numeric_limits<double>::denorm_min()},
                        {"/b", 2, std::numeric_limits<double>::max()}};
       }},
      {"largest counts", [](AnalyticsSnapshot& s) {
         // The largest uint64 counts and the largest uint32 online count must come back without
         // narrowing.
         s.metrics.visitors = s.metrics.pageviews = std::numeric_limits<std::uint64_t>::max();
         s.metrics.visitors_online = std::numeric_limits<std::uint32_t>::max();
         s.visitors_timeseries = {{"d", std::numeric_limits<std::uint64_t>::max(), 0}};
       }},
      {"texts to escape", [](AnalyticsSnapshot& s) {
         // This covers a quote, a backslash, a newline, a control byte and a NUL, which is
         // appended separately because a literal would end at it. It also covers two-byte and
         // three-byte UTF-8.
         s.site_id = std::string("a\"b\\c\n\x01") + std::string(1, '\0') + "\u00e9\u6f22";
         s.top_pages = {{"/\u00fc?q=\"1\"", 1, std::nullopt}};
       }},
      {"empty lists and no online count", [](AnalyticsSnapshot& s) {
         s.top_pages.clear();
         s.top_sources.clear();
         s.visitors_timeseries.clear();
         s.metrics.visitors_online.reset();
       }},
  };
  for (const auto& c : cases) {
    AnalyticsSnapshot s = sample();
    s.date_range = DateRange::today();
    s.detail = SnapshotDetail::Overview;
    c.change(s);
    // `read` is the reader's result on the written text. The read-back form must equal it and also
    // write the same text.
    auto read = snapshot_from_json_text(to_json(s).dump());
    ASSERT_TRUE(read) << c.name << ": " << read.error();
    auto back = read_back_form(s);
    ASSERT_TRUE(back) << c.name;
    EXPECT_EQ(*back, *read) << c.name;
    EXPECT_EQ(to_json(*back).dump(), to_json(s).dump()) << c.name;
    // The float fields compare equal for -0.0 and 0.0; their bits must match too.
    EXPECT_EQ(std::signbit(back->metrics.avg_duration), std::signbit(read->metrics.avg_duration)) << c.name;
  }
  // A custom period's text is checked again when read: no stand-in for it.
  EXPECT_FALSE(read_back_form(sample()));
}

// One change to a valid sample, and a piece of text its error must contain.
struct BadPayload {
  const char* name;
  std::function<void(Json&)> mutate;
  const char* error_contains;
};

// Counts must be non-negative integers without a fraction, so 12.0 is refused here although 42 was
// accepted for a float. 4294967296 is one past the largest uint32 online count.
TEST(Snapshot, StrictReadingRules) {
  std::vector<BadPayload> cases{
      {"negative", [](Json& j) { j["metrics"]["visitors"] = -1; }, "visitors"},
      {"fraction", [](Json& j) { j["metrics"]["visitors"] = 12.0; }, "visitors"},
      {"numeric string", [](Json& j) { j["metrics"]["pageviews"] = "12"; }, "pageviews"},
      {"missing bounce", [](Json& j) { j["metrics"].erase("bounceRate"); }, "missing field `bounceRate`"},
      {"missing detail", [](Json& j) { j.erase("detail"); }, "missing field `detail`"},
      {"bad detail", [](Json& j) { j["detail"] = "Full"; }, "Full"},
      {"bad range", [](Json& j) { j["dateRange"] = "last-week"; }, "Unknown date range 'last-week'."},
      {"online too big", [](Json& j) { j["metrics"]["visitorsOnline"] = 4294967296ull; }, "visitorsOnline"},
  };
  for (auto& c : cases) {
    auto j = to_json(sample());
    c.mutate(j);
    auto r = snapshot_from_json_text(j.dump());
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().find(c.error_contains), std::string::npos) << c.name << ": " << r.error();
  }
  // Inserting right after the opening brace puts a second siteId ahead of the real one.
  auto text = to_json(sample()).dump();
  text.insert(1, R"("siteId":"other",)");
  auto dup = snapshot_from_json_text(text);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "duplicate field `siteId`");
  // Any non-blank text after the document is refused.
  EXPECT_FALSE(snapshot_from_json_text(to_json(sample()).dump() + " x"));
}

// Only keys the reader knows may not repeat; whatever an unknown key holds is
// skipped unread, at any depth.
TEST(Snapshot, DuplicatesCountOnlyForKnownKeys) {
  const std::string text = to_json(sample()).dump();
  // Copies the sample text and puts `what` just after the first occurrence of `after`.
  auto inserted = [&](std::string_view after, std::string_view what) {
    auto t = text;
    t.insert(t.find(after) + after.size(), what);
    return t;
  };
  struct Case {
    std::string text;
    std::optional<std::string> error;
  };
  // The first three repeat a known key inside a nested object or list item. The rest add an
  // unknown key "later" whose repeated or nested contents are skipped, and those texts must read
  // as the sample.
  std::vector<Case> cases{
      {inserted(R"("metrics":{)", R"("visitors":1,)"), "duplicate field `visitors`"},
      {inserted(R"("topPages":[{)", R"("value":1,)"), "duplicate field `value`"},
      {inserted(R"("visitorsTimeseries":[{)", R"("date":"x",)"), "duplicate field `date`"},
      {inserted("{", R"("later":{"a":1,"a":2},)"), std::nullopt},
      {inserted("{", R"("later":1,"later":2,)"), std::nullopt},
      {inserted(R"("metrics":{)", R"("later":[{"a":1,"a":2}],)"), std::nullopt},
      {inserted(R"("topPages":[{)", R"("later":{"name":1,"name":2},)"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = snapshot_from_json_text(c.text);
    if (c.error) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), *c.error);
    } else {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(*r, sample());
    }
  }
  // A byte-order mark is not a blank.
  EXPECT_FALSE(snapshot_from_json_text("\xEF\xBB\xBF" + text));
  // Leading and trailing ASCII white space, CR LF included, is accepted.
  EXPECT_TRUE(snapshot_from_json_text(" \n\t" + text + "\r\n "));
}

// Reader errors end up in logs: they name the position, never the bytes read.
TEST(StrictJson, SyntaxErrorsDoNotQuoteTheDocument) {
  // Each text is broken next to the secret string, inside a string, as a bare word, after a value,
  // or after the document.
  for (const char* text : {R"({"token":"tok-secret x})", R"({"token":tok-secret})", R"({"token":"tok-secret" x})",
                           R"({"token":"tok-secret"} tok-secret)"}) {
    auto plain = strict::parse(text);
    ASSERT_FALSE(plain) << text;
    EXPECT_EQ(plain.error().find("tok-secret"), std::string::npos) << plain.error();
    EXPECT_NE(plain.error().find("parse error"), std::string::npos) << plain.error();
    auto stored = snapshot_from_json_text(text);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().find("tok-secret"), std::string::npos) << stored.error();
  }
}

// Stored documents nest no deeper than the shared limit; a deeper one (even
// under a key no reader knows) is refused, never read by recursion.
TEST(StrictJson, NestingDepthTable) {
  // For each depth in the shared table, one plain nested document and one placed under an extra
  // key in a snapshot and a settings document must be accepted exactly when the depth fits.
  const std::string snapshot = to_json(sample()).dump();
  const std::string settings = to_json_text(AppSettings{});
  for (std::size_t depth : glimmerdash::testing::kDepthCases) {
    const bool fits = glimmerdash::testing::within_limit(depth);
    auto deep = glimmerdash::testing::nested(depth);
    auto plain = strict::parse(deep);
    ASSERT_EQ(plain.has_value(), fits) << depth;
    if (!plain) {
      EXPECT_EQ(plain.error(), "the JSON value nests deeper than 512 levels");
    }
    // The extra key inside the document adds its object's level.
    auto with_extra = [&](const std::string& doc) {
      // Drops the document's closing brace, appends an "extra" key, and has `nested_in` place the
      // deep value there and close the document again.
      return glimmerdash::testing::nested_in(doc.substr(0, doc.size() - 1) + R"(,"extra":)", 1, "}", depth);
    };
    auto snap = snapshot_from_json_text(with_extra(snapshot));
    ASSERT_EQ(snap.has_value(), fits) << depth;
    if (fits) {
      EXPECT_EQ(*snap, sample());
    }
    if (!snap) {
      EXPECT_EQ(snap.error(), "the JSON value nests deeper than 512 levels");
    }
    // The settings reader keeps the same limit as the snapshot reader.
    auto s = settings_from_json_text(with_extra(settings));
    ASSERT_EQ(s.has_value(), fits) << depth;
  }
}

TEST(StrictJson, NumberOverflowDoesNotQuoteTheDocument) {
  // The exponent overflows a double, and the error must not quote it.
  auto r = strict::parse(R"({"n":1e99999999,"token":"tok-secret"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().find("e99999999"), std::string::npos) << r.error();
}

// Absent site and row values are written as null and an empty sparkline as [].
TEST(Records, OptionalKeysAndNulls) {
  SiteOverviewRow row;
  row.site = {"id", Provider::Clicky, "123", "Blog", "blog.example", "ref", false, std::nullopt};
  EXPECT_EQ(to_json(row).dump(),
            R"({"site":{"id":"id","provider":"clicky","providerSiteId":"123","name":"Blog","domain":"blog.example",)"
            R"("credentials":"ref","isFavorite":false,"lastFetched":null},"visitorsOnline":null,"visitorsToday":null,)"
            R"("visitorsYesterday":null,"sparkline":[],"isStale":false,"lastFetched":null,"trend":null})");
  // `CredentialTestResult` drops an absent message, while `TrendComparison` writes an absent
  // changePct as null.
  EXPECT_EQ(to_json(CredentialTestResult{true, std::nullopt}).dump(), R"({"ok":true})");
  EXPECT_EQ(to_json(CredentialTestResult{false, "nope"}).dump(), R"({"ok":false,"message":"nope"})");
  EXPECT_EQ(to_json(TrendComparison{std::nullopt, -3, 10, TrendBasis::SevenDayMedian}).dump(),
            R"({"changePct":null,"changeAbsolute":-3,"baselineVisitors":10,"basis":"sevenDayMedian"})");
}

}  // namespace
}  // namespace glimmerdash::models
