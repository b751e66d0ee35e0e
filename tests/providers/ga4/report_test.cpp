// Report records, cell reading, the request objects byte for byte, the daily
// series and the top lists.
#include <gtest/gtest.h>

#include <limits>

#include "models/strict_json.hpp"
#include "providers/ga4/marked.hpp"
#include "providers/ga4/report.hpp"

namespace glimmerdash::providers::ga4 {
namespace {

using models::DateRange;

// Builds a cell whose value is present.
Cell cell(std::string v) { return Cell{std::move(v)}; }

// When either the strict parse or the report read fails, this records a non-fatal failure with the
// text. It then returns an empty Report, so the test continues and fails on its own checks.
Report parse_report(std::string_view text) {
  auto doc = models::strict::parse(text);
  EXPECT_TRUE(doc) << text;
  auto r = read_report(*doc);
  EXPECT_TRUE(r) << text;
  return r ? *r : Report{};
}

// Dimension cells may be std::nullopt to model a null value; metric cells are always present.
Row row(std::vector<std::optional<std::string>> dims, std::vector<std::string> mets) {
  Row r;
  for (auto& d : dims) r.dimension_values.push_back(Cell{d});
  for (auto& m : mets) r.metric_values.push_back(cell(m));
  return r;
}

TEST(Cells, Counts) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Traced cases: "17.9" truncates to 17, while "-3", "-inf", "NaN" and "-0.0" give 0. "1e3" reads
  // as 1000 and "5." as 5, but ".5", "1e", "0x10" and "1,234" give 0. "inf", "1e30" and 2^64
  // itself saturate at the maximum. Spaces, tabs and non-breaking spaces around the number are
  // trimmed first.
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"17", 17},       {" 17 \t", 17},      {"17.9", 17},   {"-3", 0},       {"word", 0},
      {"", 0},          {"1e3", 1000},       {"1234", 1234}, {"12.9", 12},    {"+5", 5},
      {".5", 0},        {"5.", 5},           {"1e", 0},      {"0x10", 0},     {"1,234", 0},
      {"inf", max},     {"Infinity", max},   {"-inf", 0},    {"NaN", 0},      {"1e30", max},
      {"18446744073709551616", max},         {"18446744073709549568", 18446744073709549568ull},
      {"-0.0", 0},      {"\u00a017\u00a0", 17},
  };
  for (const auto& [text, expected] : cases) {
    Cell c = cell(text);
    EXPECT_EQ(read_count(&c), expected) << "'" << text << "'";
  }
  // A missing cell and a cell with no value both count as 0.
  EXPECT_EQ(read_count(nullptr), 0u);
  Cell none;
  EXPECT_EQ(read_count(&none), 0u);
}

TEST(Cells, Decimals) {
  // Unlike counts, decimals keep their sign and fraction.
  const std::vector<std::pair<std::string, double>> cases = {
      {"0.375", 0.375}, {"83.25", 83.25}, {"-2.5", -2.5}, {"word", 0}, {"", 0}, {" 1e-2 ", 0.01}};
  for (const auto& [text, expected] : cases) {
    Cell c = cell(text);
    EXPECT_DOUBLE_EQ(read_decimal(&c), expected) << text;
  }
  EXPECT_EQ(read_decimal(nullptr), 0);
}

TEST(Cells, RealtimeCountsSaturateAt32Bits) {
  EXPECT_EQ(saturate_u32(17), 17u);
  // 2^40 is past 32 bits, so it clamps to 4294967295.
  EXPECT_EQ(saturate_u32(1ull << 40), std::numeric_limits<std::uint32_t>::max());
}

TEST(Records, StrictDecoding) {
  // A null value and a missing value key both decode as nullopt. Unknown keys such as rowCount and
  // metadata are ignored.
  const char* good = R"({"rows":[{"dimensionValues":[{"value":"x"},{"value":null},{}],"metricValues":[{"value":"1"}]}],
                        "rowCount":1,"metadata":{}})";
  Report r = parse_report(good);
  ASSERT_EQ(r.rows.size(), 1u);
  ASSERT_EQ(r.rows[0].dimension_values.size(), 3u);
  EXPECT_EQ(r.rows[0].dimension_values[0].value, "x");
  EXPECT_EQ(r.rows[0].dimension_values[1].value, std::nullopt);
  EXPECT_EQ(r.rows[0].dimension_values[2].value, std::nullopt);
  // An empty object is a report with no rows.
  EXPECT_TRUE(parse_report("{}").rows.empty());

  // Rejected: rows that is null or an object, a numeric value, null metricValues, a repeated key,
  // and an array at the top level.
  for (const char* bad : {R"({"rows":null})", R"({"rows":{}})", R"({"rows":[{"metricValues":[{"value":5}]}]})",
                          R"({"rows":[{"metricValues":null}]})", R"({"rows":[],"rows":[]})",
                          R"({"rows":[{"metricValues":[{"value":"1","value":"2"}]}]})", R"([])"}) {
    auto doc = models::strict::parse(bad);
    bool readable = doc && read_report(*doc).has_value();
    EXPECT_FALSE(readable) << bad;
  }
  auto batch = models::strict::parse(R"({"reports":[{},{"rows":[]}],"kind":"analyticsData#batchRunReports"})");
  ASSERT_TRUE(batch);
  // Every report is kept, even an empty object.
  EXPECT_EQ(read_batch_response(*batch)->reports.size(), 2u);
  // A missing reports key gives zero reports, but an explicit null fails.
  EXPECT_EQ(read_batch_response(*models::strict::parse("{}"))->reports.size(), 0u);
  EXPECT_FALSE(read_batch_response(*models::strict::parse(R"({"reports":null})")));
}

TEST(Records, OnlyListedKeysMustNotRepeat) {
  // marked::parse accepts repeated keys, so these cases reach read_report and test its own
  // duplicate checks rather than the parser's.
  auto marked = [](const char* text) {
    auto doc = marked::parse(text);
    EXPECT_TRUE(doc) << text;
    return doc ? *doc : Json();
  };
  for (const char* bad : {R"({"rows":[],"rows":[]})", R"({"rows":[{"metricValues":[],"metricValues":[]}]})",
                          R"({"rows":[{"metricValues":[{"value":"1","value":"2"}]}]})"})
    EXPECT_FALSE(read_report(marked(bad))) << bad;
  EXPECT_FALSE(read_batch_response(marked(R"({"reports":[],"reports":[]})")));

  // Repeats of keys the reader does not use, here oneValue, metadata and kind, are tolerated. The
  // repeats rejected above are of rows, metricValues, value and reports.
  auto r = read_report(marked(R"({"rows":[{"metricValues":[{"value":"1","oneValue":"x","oneValue":"y"}]}],)"
                              R"("metadata":{},"metadata":{}})"));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->rows.size(), 1u);
  EXPECT_EQ(r->rows[0].metric_values[0].value, "1");
  auto b = read_batch_response(marked(R"({"reports":[{"kind":"a","kind":"b"}],"kind":"x","kind":"y"})"));
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->reports.size(), 1u);
}

TEST(Requests, BodiesByteForByte) {
  const DateRange week = DateRange::last7();
  // Keys come out in alphabetical order and the limit is a string. A nullopt dimension or order
  // leaves out dimensions and orderBys entirely.
  EXPECT_EQ(report_request(week, {"activeUsers", "screenPageViews", "bounceRate", "averageSessionDuration"},
                           std::nullopt, std::nullopt, 1)
                .dump(),
            R"({"dateRanges":[{"endDate":"today","startDate":"6daysAgo"}],"keepEmptyRows":false,"limit":"1",)"
            R"("metrics":[{"name":"activeUsers"},{"name":"screenPageViews"},{"name":"bounceRate"},)"
            R"({"name":"averageSessionDuration"}]})");
  EXPECT_EQ(report_request(week, {"activeUsers", "screenPageViews"}, "date", by_date_asc(), 400).dump(),
            R"({"dateRanges":[{"endDate":"today","startDate":"6daysAgo"}],"dimensions":[{"name":"date"}],)"
            R"("keepEmptyRows":false,"limit":"400","metrics":[{"name":"activeUsers"},{"name":"screenPageViews"}],)"
            R"("orderBys":[{"desc":false,"dimension":{"dimensionName":"date"}}]})");
  EXPECT_EQ(report_request(week, {"screenPageViews"}, "pagePath", by_metric_desc("screenPageViews"), 5).dump(),
            R"({"dateRanges":[{"endDate":"today","startDate":"6daysAgo"}],"dimensions":[{"name":"pagePath"}],)"
            R"("keepEmptyRows":false,"limit":"5","metrics":[{"name":"screenPageViews"}],)"
            R"("orderBys":[{"desc":true,"metric":{"metricName":"screenPageViews"}}]})");
  // The realtime body asks for active users over the window from five minutes ago up to now.
  EXPECT_EQ(realtime_request().dump(),
            R"({"metrics":[{"name":"activeUsers"}],"minuteRanges":[{"endMinutesAgo":0,"startMinutesAgo":5}]})");
}

TEST(Requests, DateWords) {
  auto custom = models::CustomWindow::ordered({2024, 1, 1}, {2024, 3, 31});
  ASSERT_TRUE(custom);
  // last7 starts at 6daysAgo because today is one of the seven days, and last30 likewise starts at
  // 29daysAgo. A custom window is sent as ISO dates.
  const std::vector<std::pair<DateRange, std::pair<std::string, std::string>>> cases = {
      {DateRange::today(), {"today", "today"}},
      {DateRange::yesterday(), {"yesterday", "yesterday"}},
      {DateRange::last7(), {"6daysAgo", "today"}},
      {DateRange::last30(), {"29daysAgo", "today"}},
      {DateRange::custom(*custom), {"2024-01-01", "2024-03-31"}},
  };
  // Also checks that the same words land in the first date range of the request body.
  for (const auto& [range, words] : cases) {
    EXPECT_EQ(date_words(range), words) << range.fmt();
    auto body = report_request(range, {"activeUsers"}, std::nullopt, std::nullopt, 1);
    EXPECT_EQ(body["dateRanges"][0]["startDate"], words.first);
    EXPECT_EQ(body["dateRanges"][0]["endDate"], words.second);
  }
}

TEST(Series, DatesRowsAndOrder) {
  Report r;
  // Kept: 20240107, both 20240105 rows, and " 20240106 " after trimming, whose missing second
  // metric becomes 0. Dropped: the already dashed date, the seven-digit one, "(other)", the null
  // or absent dimensions, and the one with letters.
  r.rows = {row({"20240107"}, {"7", "70"}),  row({"20240105"}, {"5", "50"}), row({"2024-01-06"}, {"6", "60"}),
            row({"2024010"}, {"1", "1"}),    row({"(other)"}, {"9", "9"}),   row({" 20240106 "}, {"6"}),
            row({std::nullopt}, {"1", "1"}), row({}, {"1", "1"}),            row({"20240105"}, {"55", "550"}),
            row({"2024ab05"}, {"1", "1"})};
  auto points = timeseries(r);
  std::vector<models::TimeseriesPoint> expected = {
      {"2024-01-05", 5, 50}, {"2024-01-05", 55, 550}, {"2024-01-06", 6, 0}, {"2024-01-07", 7, 70}};
  EXPECT_EQ(points, expected);
}

TEST(TopLists, SkipsOtherAndBlankAndComputesShares) {
  Report r;
  // Shares use the total passed to ranked, 200, so /blog at 50 gives 25% and /a at 30 gives 15%.
  // Every casing of (other) is skipped, as are blank and null names. "/" with no metric stays in
  // with value 0, and items keep their input order.
  r.rows = {row({" /blog "}, {"50"}), row({"(Other)"}, {"10"}), row({"(OTHER)"}, {"10"}), row({""}, {"3"}),
            row({"   "}, {"3"}),    row({std::nullopt}, {"3"}), row({"/"}, {}),            row({"/a"}, {"30"})};
  auto items = ranked(r, 200);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].name, "/blog");
  EXPECT_EQ(items[0].value, 50u);
  EXPECT_EQ(items[0].percentage, 25.0);
  EXPECT_EQ(items[1].name, "/");
  EXPECT_EQ(items[1].value, 0u);
  EXPECT_EQ(items[2].percentage, 15.0);
  // A total of 0 gives no shares at all instead of a division by zero.
  for (const auto& item : ranked(r, 0)) EXPECT_EQ(item.percentage, std::nullopt);
}

}  // namespace
}  // namespace glimmerdash::providers::ga4
