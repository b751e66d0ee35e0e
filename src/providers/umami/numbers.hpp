#pragma once
// Number rules for Umami answers: decimal texts, saturating conversions and
// UTC calendar days.
#include <charconv>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace glimmerdash::providers::umami::numbers {

inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != lower[i]) return false;
  }
  return true;
}

// A decimal floating-point text: optional sign, digits with an optional
// fraction, optional exponent; or, as the service's number reader takes them,
// the words inf, infinity and nan in any letter case (so a value can be
// infinite or not a number). An exponent past the range gives infinity or 0.
inline std::optional<double> parse_decimal(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (std::string_view word = s.substr(i);
      equals_ignoring_ascii_case(word, "inf") || equals_ignoring_ascii_case(word, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  else if (equals_ignoring_ascii_case(word, "nan"))
    return std::numeric_limits<double>::quiet_NaN();
  std::size_t body = i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  std::size_t mantissa_end = i;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  std::string_view text = s.substr(body);
  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Overflow when the leading digit sits at a positive power of ten.
    long long exponent = 0;
    if (mantissa_end < s.size()) {
      auto e = s.substr(mantissa_end + 1);
      if (!e.empty() && e[0] == '+') e.remove_prefix(1);
      // Exponent digits beyond long long decide the side on their own.
      auto r = std::from_chars(e.data(), e.data() + e.size(), exponent);
      if (r.ec == std::errc::result_out_of_range) exponent = (e[0] == '-') ? -(1LL << 62) : (1LL << 62);
    }
    auto mantissa = s.substr(body, mantissa_end - body);
    long long lead = -1;  // power of ten of the first non-zero digit
    long long point = static_cast<long long>(int_digits);
    long long pos = 0;
    for (char c : mantissa) {
      if (c == '.') continue;
      if (c != '0') { lead = point - pos - 1; break; }
      ++pos;
    }
    if (lead < 0 && pos == static_cast<long long>(int_digits + frac_digits)) value = 0;  // all zeros
    // lead + exponent > 0, written so that an exponent near the limits of
    // long long cannot overflow (lead is bounded by the number of digits).
    else value = (exponent > -lead) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

inline std::uint64_t saturating_u64(double v) {
  if (!(v >= 0)) return 0;  // NaN and negatives
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = a + b;
  return r < a ? std::numeric_limits<std::uint64_t>::max() : r;
}

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's algorithm).
inline void civil_from_days(long long z, long long& y, unsigned& m, unsigned& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<long long>(yoe) + era * 400 + (m <= 2);
}

inline long long days_from_civil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The calendar's range: years -262143 to 262142.
inline constexpr long long kMinYear = -262143;
inline constexpr long long kMaxYear = 262142;

// "%Y-%m-%d" of a UTC day; years outside 0..9999 carry a sign.
inline std::optional<std::string> utc_day_of_millis(std::int64_t millis) {
  long long days = millis / 86'400'000;
  if (millis % 86'400'000 < 0) --days;
  long long y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  if (y < kMinYear || y > kMaxYear) return std::nullopt;
  char buf[32];
  int n;
  if (y >= 0 && y <= 9999) n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", y, m, d);
  else n = std::snprintf(buf, sizeof buf, "%+05lld-%02u-%02u", y, m, d);
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace glimmerdash::providers::umami::numbers
