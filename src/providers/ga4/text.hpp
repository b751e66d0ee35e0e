#pragma once
// Small text helpers for Google's answers: lossy UTF-8, status lines and
// one-line log forms of outside text. Header-only: the sign-in uses them too.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "providers/http/http.hpp"

namespace glimmerdash::providers::ga4::text {

// Bytes that are not valid UTF-8 become U+FFFD, one per maximal invalid part.
inline std::string utf8_lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = 0;
  auto bad = [&out] { out += "\xEF\xBF\xBD"; };
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) { len = 3; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) { len = 3; hi = 0x9F; }
    else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) { len = 4; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) { len = 4; hi = 0x8F; }
    if (len == 0) {
      bad();
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (std::size_t k = 1; k < len; ++k, ++j) {
      unsigned char lower = k == 1 ? lo : 0x80, upper = k == 1 ? hi : 0xBF;
      if (j >= n || s[j] < lower || s[j] > upper) {
        ok = false;
        break;
      }
    }
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      bad();
      i = j;  // skip the valid prefix of the broken sequence
    }
  }
  return out;
}

inline bool valid_utf8(std::string_view in) { return utf8_lossy(in) == in; }

// "403 Forbidden", "451 Unavailable For Legal Reasons"; a code without a
// standard phrase: "599 <unknown status code>" (the HTTP layer's own form).
inline std::string status_line(int status) { return providers::http::status_text(status); }

// A JSON reader's error without the part of the input it quotes ("; last
// read: '...'"): for answers that carry tokens, whose text must not reach a
// log line or an error's detail.
inline std::string without_quoted_input(std::string_view reader_error) {
  if (auto cut = reader_error.find("; last read:"); cut != std::string_view::npos)
    reader_error = reader_error.substr(0, cut);
  return std::string(reader_error);
}

// Outside text for a log line: stays on one line (control characters,
// backslashes and line separators escaped), lossy for broken UTF-8.
inline std::string escape_for_log(std::string_view raw, bool escape_quotes = false) {
  std::string in = utf8_lossy(raw);
  std::string out;
  out.reserve(in.size());
  char buf[16];
  for (std::size_t i = 0; i < in.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '"':
        out += escape_quotes ? "\\\"" : "\"";
        continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\u{%x}", c);
      out += buf;
    } else if (c == 0xC2 && i + 1 < in.size() && static_cast<unsigned char>(in[i + 1]) == 0x85) {
      out += "\\u{85}";  // NEL
      ++i;
    } else if (c == 0xE2 && i + 2 < in.size() && static_cast<unsigned char>(in[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(in[i + 2]) == 0xA8 || static_cast<unsigned char>(in[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(in[i + 2]) == 0xA8 ? "\\u{2028}" : "\\u{2029}";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The same between double quotes, with quotes inside escaped.
inline std::string quoted_for_log(std::string_view raw) { return "\"" + escape_for_log(raw, true) + "\""; }

}  // namespace glimmerdash::providers::ga4::text
