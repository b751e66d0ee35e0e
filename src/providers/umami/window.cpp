// Umami periods run between local midnights of the machine's time zone. The C
// library is used because it follows TZ (tzset) as the rest of the program does.
#include <time.h>

#include <algorithm>
#include <climits>
#include <set>

#include "providers/umami/numbers.hpp"
#include "providers/umami/umami.hpp"

namespace glimmerdash::providers::umami {

namespace {

using std::chrono::system_clock;

// Integer division rounded toward negative infinity. For example, -1500/1000 truncates to -1, but
// the remainder is nonzero and the signs differ, so the result is -2; an instant before 1970 then
// falls in the second that contains it.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

std::int64_t millis_of(system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Midnight of the local date y-m-d: every instant whose local wall clock reads
// that date at 00:00:00. The offsets in force within 30 hours of the date are
// the only ones a matching instant can have.
std::optional<std::int64_t> resolve_midnight(long long y, unsigned m, unsigned d) {
  // A year outside kMinYear..kMaxYear gets no midnight at all, rather than being passed on to the
  // day arithmetic.
  if (y < numbers::kMinYear || y > numbers::kMaxYear) return std::nullopt;
  const long long wall = numbers::days_from_civil(y, m, d) * 86400LL;  // the wall clock read as UTC
  std::set<long> offsets;
  ::tzset();
  // Samples the zone every half hour from 30 hours before to 30 hours after the wall reading (121
  // samples) and collects each distinct UTC offset seen in that span.
  for (long long k = -60; k <= 60; ++k) {
    time_t t = static_cast<time_t>(wall + k * 1800);
    std::tm tm{};
    if (!::localtime_r(&t, &tm)) return std::nullopt;
    offsets.insert(tm.tm_gmtoff);
  }
  std::optional<long long> best;
  // For each offset, wall - off is the instant whose clock would read 00:00 on that date. It is
  // kept only if localtime confirms that reading, and the earliest is chosen when two match. For
  // example, with offset +3600 the candidate is wall - 3600. If a clock change skips midnight, no
  // candidate matches and the result is none.
  for (long off : offsets) {
    time_t t = static_cast<time_t>(wall - off);
    std::tm tm{};
    if (!::localtime_r(&t, &tm)) continue;
    if (tm.tm_year + 1900LL == y && static_cast<unsigned>(tm.tm_mon + 1) == m &&
        static_cast<unsigned>(tm.tm_mday) == d && tm.tm_hour == 0 && tm.tm_min == 0 && tm.tm_sec == 0) {
      if (!best || t < *best) best = t;
    }
  }
  if (!best) return std::nullopt;
  return static_cast<std::int64_t>(*best) * 1000;
}

ProviderError unsupported_date() {
  return ProviderError::unsupported(models::Provider::Umami, "this calendar date");
}

}  // namespace

std::optional<std::int64_t> day_start_millis(system_clock::time_point now, std::uint64_t days) {
  ::tzset();
  // Uses floor division so that a negative millisecond count still maps to the right second.
  time_t t = static_cast<time_t>(floor_div(millis_of(now), 1000));
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return std::nullopt;
  // Refuses a day count larger than the whole supported span of years, which keeps `today - days`
  // within reach of the calendar arithmetic.
  if (days > static_cast<std::uint64_t>(numbers::kMaxYear - numbers::kMinYear) * 366) return std::nullopt;
  long long today = numbers::days_from_civil(tm.tm_year + 1900LL, tm.tm_mon + 1, tm.tm_mday);
  long long y;
  unsigned m, d;
  // Steps back whole calendar days rather than 86400-second blocks, so a day lengthened or
  // shortened by a clock change still counts as one day.
  numbers::civil_from_days(today - static_cast<long long>(days), y, m, d);
  return resolve_midnight(y, m, d);
}

std::optional<std::int64_t> local_midnight_millis(const models::CalendarDate& date) {
  if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31) return std::nullopt;
  return resolve_midnight(date.year, date.month, date.day);
}

std::expected<Window, ProviderError> window_for(const models::DateRange& range, system_clock::time_point now) {
  using Kind = models::DateRange::Kind;
  const std::int64_t now_ms = millis_of(now);
  // A custom range starts at local midnight of its first date and ends 1 ms before the midnight
  // after its last date, clipped to now. A range ending today therefore ends at now_ms.
  if (range.kind == Kind::Custom) {
    auto start = local_midnight_millis(range.window.start);
    if (!start) return std::unexpected(unsupported_date());
    const auto& e = range.window.end;
    long long y;
    unsigned m, d;
    // Adds one to the day number, so month and year rollover come from civil_from_days; for
    // example, 31 Dec becomes 1 Jan of the next year.
    numbers::civil_from_days(numbers::days_from_civil(e.year, e.month, e.day) + 1, y, m, d);
    auto after = resolve_midnight(y, m, d);
    if (!after) return std::unexpected(unsupported_date());
    return Window{*start, std::min(now_ms, *after - 1)};
  }
  auto today = day_start_millis(now, 0);
  if (!today) return std::unexpected(unsupported_date());
  switch (range.kind) {
    case Kind::Today: return Window{*today, now_ms};
    case Kind::Yesterday: {
      auto start = day_start_millis(now, 1);
      if (!start) return std::unexpected(unsupported_date());
      // Yesterday ends 1 ms before today's midnight, so the two windows never share an instant.
      return Window{*start, *today - 1};
    }
    case Kind::Last7Days:
    case Kind::Last30Days: {
      // The start goes back 6 or 29 days because today counts as one of the 7 or 30 days.
      auto start = day_start_millis(now, range.kind == Kind::Last7Days ? 6 : 29);
      if (!start) return std::unexpected(unsupported_date());
      return Window{*start, now_ms};
    }
    case Kind::Custom: break;
  }
  return std::unexpected(unsupported_date());
}

http::Pairs window_query(std::int64_t start, std::int64_t end) {
  // Both bounds are sent as decimal Unix milliseconds in the startAt and endAt parameters.
  return {{"startAt", std::to_string(start)}, {"endAt", std::to_string(end)}};
}

}  // namespace glimmerdash::providers::umami
