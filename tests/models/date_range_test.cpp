/*
 * Tests of the model layer's text readers. They check that date range texts survive `from_str` and
 * `fmt` unchanged, and that refused texts give `InvalidInput` errors with the exact sentence the
 * user sees. They also check that an unreadable date logs a warning quoting the part it could not
 * read, and that custom windows are checked against a given today. The remaining tests cover
 * provider names, RFC 3339 text, Unicode blanks and credential field access.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "log/log.hpp"
#include "models/models.hpp"

namespace glimmerdash::models {
namespace {

TEST(DateRange, FixedAndCustomTextsRoundTrip) {
  // `fmt` must give back each text unchanged, so any normalisation in the reader would fail here;
  // the leap day 2024-02-29 must be accepted.
  for (const char* text : {"today", "yesterday", "7d", "30d", "custom:2024-03-01:2024-03-31", "custom:2024-02-29:2024-02-29"}) {
    auto r = DateRange::from_str(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(r->fmt(), text);
  }
}

// One refused input and the whole message it must produce.
struct BadRange {
  const char* text;
  const char* message;
};

class DateRangeErrors : public ::testing::TestWithParam<BadRange> {};

// The message is compared as a whole string, so any change to a user sentence must be made here
// too.
TEST_P(DateRangeErrors, AnswersTheUserSentence) {
  auto r = DateRange::from_str(GetParam().text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AppError::Kind::InvalidInput);
  EXPECT_EQ(r.error().message(), GetParam().message);
}

// Three messages are told apart: a wrong shape (no second colon), an unreadable date (an extra
// part, an empty part, or 2024-02-30), and an unknown name, which is matched exactly in case and
// spacing.
INSTANTIATE_TEST_SUITE_P(
    Cases, DateRangeErrors,
    ::testing::Values(
        BadRange{"custom:2024-03-31:2024-03-01", "The start date 2024-03-31 cannot be after the end date 2024-03-01."},
        BadRange{"custom:2024-03-01",
                 "Custom date range 'custom:2024-03-01' must be in the format 'custom:YYYY-MM-DD:YYYY-MM-DD'."},
        BadRange{"custom:", "Custom date range 'custom:' must be in the format 'custom:YYYY-MM-DD:YYYY-MM-DD'."},
        BadRange{"custom:2024-03-01:2024-03-31:x", "That date could not be read. Choose the dates again."},
        BadRange{"custom::2024-03-01", "That date could not be read. Choose the dates again."},
        BadRange{"custom:2024-02-30:2024-03-01", "That date could not be read. Choose the dates again."},
        BadRange{"Today", "Unknown date range 'Today'."}, BadRange{" today", "Unknown date range ' today'."},
        BadRange{"7D", "Unknown date range '7D'."}, BadRange{"", "Unknown date range ''."},
        BadRange{"Custom:2024-03-01:2024-03-31", "Unknown date range 'Custom:2024-03-01:2024-03-31'."}));

TEST(DateRange, UnreadableDateLogsTheOffendingPart) {
  // Each log line is kept as level, target and message, in order.
  std::vector<std::tuple<log::Level, std::string, std::string>> lines;
  log::set_sink([&](log::Level level, std::string_view target, std::string_view message) {
    lines.emplace_back(level, std::string(target), std::string(message));
  });
  EXPECT_FALSE(DateRange::from_str("custom:2024-03-01:2024-03-31:x"));
  EXPECT_FALSE(DateRange::from_str("custom::2024-03-01"));
  EXPECT_TRUE(DateRange::from_str("custom:2024-03-01:2024-03-31"));
  // The sink captures a local vector by reference, so it is cleared before the test ends.
  log::set_sink({});
  using L = std::tuple<log::Level, std::string, std::string>;
  // The end date is everything after the start date's colon, so a trailing ":x" stays with it
  // ('2024-03-31:x'), and an empty start date is quoted as ''. The valid range adds no line.
  EXPECT_EQ(lines, (std::vector<L>{
                       {log::Level::Warn, "glimmerdash_lib::models", "'2024-03-31:x' is not a YYYY-MM-DD date"},
                       {log::Level::Warn, "glimmerdash_lib::models", "'' is not a YYYY-MM-DD date"},
                   }));
}

// Today is passed in. The end date is checked first: in both_future, both dates lie ahead and only
// the end is named. A start of 05-11 before an end of 05-09 reports the future start rather than
// the order.
TEST(CustomWindow, ChecksAgainstToday) {
  const CalendarDate today{2024, 5, 10};
  auto future_end = CustomWindow::create({2024, 5, 1}, {2024, 5, 11}, today);
  ASSERT_FALSE(future_end);
  EXPECT_EQ(future_end.error().message(), "The end date 2024-05-11 is in the future. Pick a date on or before 2024-05-10.");
  auto both_future = CustomWindow::create({2024, 6, 1}, {2024, 6, 2}, today);
  EXPECT_EQ(both_future.error().message(), "The end date 2024-06-02 is in the future. Pick a date on or before 2024-05-10.");
  auto start_future = CustomWindow::create({2024, 5, 11}, {2024, 5, 9}, today);
  EXPECT_EQ(start_future.error().message(), "The start date 2024-05-11 is in the future. Pick a date on or before 2024-05-10.");
  // A one-day window on today itself passes, so the bound is inclusive.
  EXPECT_TRUE(CustomWindow::create(today, today, today));
  // A stored range whose dates lie in the future still reads.
  EXPECT_TRUE(DateRange::from_str("custom:2999-01-01:2999-01-02"));
}

// Only the exact lower-case text is accepted, and the error quotes the input as given.
TEST(Provider, ExactTextsOnly) {
  EXPECT_EQ(*provider_from_str("simple_analytics"), Provider::SimpleAnalytics);
  for (const char* bad : {"Clicky", "clicky ", ""}) {
    auto p = provider_from_str(bad);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message(), "unknown provider '" + std::string(bad) + "'");
  }
  // Every provider survives `to_string` then `provider_from_json`, and a non-string JSON value is
  // refused.
  for (auto p : kAllProviders) EXPECT_EQ(*provider_from_json(Json(to_string(p))), p);
  EXPECT_FALSE(provider_from_json(Json(3)));
}

// Whole seconds get no fraction, and otherwise the fewest of 3, 6 or 9 digits that hold the value
// are written: 120 ms gives ".120", 123456 µs six digits, 1 ns nine.
TEST(Rfc3339, FewestFractionDigitsAndPlusZeroOffset) {
  using namespace std::chrono;
  const sys_seconds base = sys_days(year{2024} / 3 / 5) + hours{7} + minutes{8} + seconds{9};
  EXPECT_EQ(format_rfc3339(base), "2024-03-05T07:08:09+00:00");
  EXPECT_EQ(format_rfc3339(base + milliseconds(120)), "2024-03-05T07:08:09.120+00:00");
  EXPECT_EQ(format_rfc3339(base + microseconds(123456)), "2024-03-05T07:08:09.123456+00:00");
  EXPECT_EQ(format_rfc3339(base + nanoseconds(1)), "2024-03-05T07:08:09.000000001+00:00");
  // The +02:00 offset is taken off: 09:08:09.5 local is written back as 07:08:09.500 UTC.
  auto back = parse_rfc3339("2024-03-05T09:08:09.5+02:00");
  ASSERT_TRUE(back);
  EXPECT_EQ(format_rfc3339(*back), "2024-03-05T07:08:09.500+00:00");
  EXPECT_FALSE(parse_rfc3339("2024-03-05 nonsense"));
}

// Besides ASCII white space, the no-break space U+00A0, the ideographic space U+3000 and the em
// space U+2003 count as blank.
TEST(Blank, UnicodeWhiteSpace) {
  EXPECT_TRUE(is_blank("   "));
  EXPECT_TRUE(is_blank("\u00a0\u3000\t\n"));
  EXPECT_FALSE(is_blank(" a "));
  EXPECT_EQ(trim_unicode("\u2003 abc \u00a0"), "abc");
}

// `require` refuses a missing or blank field with `MissingCredentialField` naming it, but returns
// a filled one untrimmed. `get` reports an empty value as present. `extend` overwrites keys it
// names and keeps the others.
TEST(ProviderCredentials, RequireGetExtend) {
  ProviderCredentials c({{"blank", "   "}, {"padded", " abc "}, {"empty", ""}, {"a", "0"}, {"b", "2"}});
  auto blank = c.require("blank");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().kind, providers::ProviderError::Kind::MissingCredentialField);
  EXPECT_EQ(blank.error().field, "blank");
  EXPECT_EQ(*c.require("padded"), " abc ");
  EXPECT_FALSE(c.require("absent"));
  EXPECT_EQ(c.get("empty"), std::optional<std::string>(""));
  c.extend({{"a", "1"}});
  EXPECT_EQ(c.get("a"), "1");
  EXPECT_EQ(c.get("b"), "2");
}

}  // namespace
}  // namespace glimmerdash::models
