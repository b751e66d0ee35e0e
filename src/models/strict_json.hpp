#pragma once
// Strict reading of stored JSON documents: a key that occurs twice is an error
// (the JSON library keeps the last one silently), integers must be written as
// integers within their type's range.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/provider.hpp"

namespace glimmerdash::models::strict {

// Parses one JSON value (blanks around it allowed); duplicate keys fail with
// "duplicate field `k`".
std::expected<Json, std::string> parse(std::string_view text);

// The keys a reader knows, level by level. Only a known key that occurs twice
// is an error; the value of an unknown key is skipped whatever it holds, as a
// later version may store anything there.
struct Shape {
  // An object value: its known keys, each with the shape of its value.
  std::vector<std::pair<std::string_view, const Shape*>> members;
  // An array value: the shape of each item (nullptr: the items hold no known keys).
  const Shape* items = nullptr;
};
// A value with no known keys below it (a number, a text, ...).
extern const Shape kLeaf;

// Parses a stored document read by a reader of the given shape. The text must
// hold the one value and nothing but JSON blanks around it (no byte-order mark).
std::expected<Json, std::string> parse(std::string_view text, const Shape& shape);

std::string missing(std::string_view key);
std::string invalid_type(std::string_view key, std::string_view expected);

// Readers of one present value; the key names the field in messages.
std::expected<std::uint64_t, std::string> as_u64(const Json& v, std::string_view key);
std::expected<std::uint32_t, std::string> as_u32(const Json& v, std::string_view key);
std::expected<double, std::string> as_f64(const Json& v, std::string_view key);
std::expected<bool, std::string> as_bool(const Json& v, std::string_view key);
std::expected<std::string, std::string> as_string(const Json& v, std::string_view key);

// An optional text member: absent and null are none, any other non-text fails.
std::expected<std::optional<std::string>, std::string> optional_string(const Json& object, std::string_view key);

// Looks a key up in an object; nullptr when absent.
const Json* find(const Json& object, std::string_view key);

}  // namespace glimmerdash::models::strict
