#pragma once
// Strict reading of stored JSON documents: a key that occurs twice is an error
// (the JSON library keeps the last one silently), integers must be written as
// integers within their type's range.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "models/provider.hpp"

namespace glimmerdash::models::strict {

// Parses one JSON value (blanks around it allowed); duplicate keys fail with
// "duplicate field `k`".
std::expected<Json, std::string> parse(std::string_view text);

std::string missing(std::string_view key);
std::string invalid_type(std::string_view key, std::string_view expected);

// Readers of one present value; the key names the field in messages.
std::expected<std::uint64_t, std::string> as_u64(const Json& v, std::string_view key);
std::expected<std::uint32_t, std::string> as_u32(const Json& v, std::string_view key);
std::expected<double, std::string> as_f64(const Json& v, std::string_view key);
std::expected<bool, std::string> as_bool(const Json& v, std::string_view key);
std::expected<std::string, std::string> as_string(const Json& v, std::string_view key);

// Looks a key up in an object; nullptr when absent.
const Json* find(const Json& object, std::string_view key);

}  // namespace glimmerdash::models::strict
