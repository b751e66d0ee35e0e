#include "models/strict_json.hpp"

#include <limits>
#include <set>
#include <vector>

namespace glimmerdash::models::strict {

std::expected<Json, std::string> parse(std::string_view text) {
  std::vector<std::set<std::string>> seen;
  std::optional<std::string> duplicate;
  Json::parser_callback_t cb = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: seen.emplace_back(); break;
      case Json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!seen.empty() && parsed.is_string()) {
          auto k = parsed.get<std::string>();
          if (!seen.back().insert(k).second && !duplicate) duplicate = k;
        }
        break;
      default: break;
    }
    return true;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), cb);
    if (duplicate) return std::unexpected("duplicate field `" + *duplicate + "`");
    return value;
  } catch (const std::exception& e) {
    if (duplicate) return std::unexpected("duplicate field `" + *duplicate + "`");
    return std::unexpected(std::string(e.what()));
  }
}

std::string missing(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string invalid_type(std::string_view key, std::string_view expected) {
  return "invalid type for field `" + std::string(key) + "`: expected " + std::string(expected);
}

std::expected<std::uint64_t, std::string> as_u64(const Json& v, std::string_view key) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::unexpected(invalid_type(key, "a non-negative integer"));
}

std::expected<std::uint32_t, std::string> as_u32(const Json& v, std::string_view key) {
  auto n = as_u64(v, key);
  if (!n) return std::unexpected(n.error());
  if (*n > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(invalid_type(key, "an integer of at most 4294967295"));
  return static_cast<std::uint32_t>(*n);
}

std::expected<double, std::string> as_f64(const Json& v, std::string_view key) {
  if (v.is_number()) return v.get<double>();
  return std::unexpected(invalid_type(key, "a number"));
}

std::expected<bool, std::string> as_bool(const Json& v, std::string_view key) {
  if (v.is_boolean()) return v.get<bool>();
  return std::unexpected(invalid_type(key, "a boolean"));
}

std::expected<std::string, std::string> as_string(const Json& v, std::string_view key) {
  if (v.is_string()) return v.get<std::string>();
  return std::unexpected(invalid_type(key, "a string"));
}

const Json* find(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

}  // namespace glimmerdash::models::strict
