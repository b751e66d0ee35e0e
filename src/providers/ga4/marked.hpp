#pragma once
// Google's answers are read as their records are declared: a key that a
// record lists and that occurs twice in one object makes the answer
// unreadable, while keys the record does not list may repeat (they are
// ignored). The parser keeps a repeat under a marked key, so the listed key
// itself still holds its first value and a reader only has to ask.
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "providers/http/http.hpp"

namespace glimmerdash::providers::ga4::marked {

// One JSON value, repeats of a key kept under a marked key.
inline std::expected<providers::http::Json, std::string> parse(std::string_view text) {
  return providers::http::parse_json(text, providers::http::RepeatedKeys::Mark);
}

// The first listed key of `object` that occurs twice, as the reader's error
// ("duplicate field `k`"); none when every listed key occurs at most once.
inline std::optional<std::string> repeated(const providers::http::Json& object,
                                           std::initializer_list<std::string_view> listed) {
  if (!object.is_object()) return std::nullopt;
  for (std::string_view key : listed)
    if (object.contains(std::string(providers::http::kRepeatedKeyMark) + std::string(key)))
      return "duplicate field `" + std::string(key) + "`";
  return std::nullopt;
}

}  // namespace glimmerdash::providers::ga4::marked
