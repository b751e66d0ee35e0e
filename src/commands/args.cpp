/*
 * Turns the JSON payload of one command invocation into typed values. The free readers check one
 * value's JSON type, and its range for u32, and return a plain reason string. Args::required and
 * Args::optional look the key up and run a reader. They wrap any reason with error() into the
 * caller-facing string that names the key and the command. A bytes payload is rejected for every
 * key before any lookup.
 */
#include "commands/args.hpp"

#include <limits>

namespace glimmerdash::commands {

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    // dump() adds the quotes and escapes, so a value abc is described as string "abc", and a float
    // is described in its serialized form.
    case Json::value_t::string: return "string " + value.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: return "discarded value";
  }
  // Reached only if type() returns a value outside the listed cases.
  return "value";
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_json(value) + ", expected " + std::string(expected);
}

std::expected<std::string, std::string> read_string(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

std::expected<bool, std::string> read_bool(const Json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

std::expected<std::uint32_t, std::string> read_u32(const Json& value) {
  // Both nlohmann integer kinds are accepted, because the library stores non-negative parsed
  // numbers as unsigned and negative ones as signed. Floats and every other type fall through to
  // the invalid-type reason.
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    // Example: 4294967296 exceeds the u32 maximum of 4294967295 and yields "invalid value: integer
    // `4294967296`, expected u32".
    if (n > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected("invalid value: integer `" + std::to_string(n) + "`, expected u32");
    return static_cast<std::uint32_t>(n);
  }
  if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    // A signed value such as -1 is rejected here. The upper bound is compared in int64, so
    // widening the u32 maximum cannot overflow.
    if (n < 0 || n > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
      return std::unexpected("invalid value: integer `" + std::to_string(n) + "`, expected u32");
    return static_cast<std::uint32_t>(n);
  }
  return std::unexpected(invalid_type(value, "u32"));
}

std::expected<models::Provider, std::string> read_provider(const Json& value) {
  return models::provider_from_json(value);
}

std::expected<models::DateRange, std::string> read_range(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  // The string is read by reference, and a parse failure's message becomes the argument reason.
  auto r = models::DateRange::from_str(value.get_ref<const std::string&>());
  if (!r) return std::unexpected(r.error().message());
  return *r;
}

std::expected<models::ProviderCredentials, std::string> read_secrets(const Json& value) {
  // The object check comes first, so a non-map value reports "expected a map" rather than whatever
  // the credentials parser would say.
  if (!value.is_object()) return std::unexpected(invalid_type(value, "a map"));
  return models::credentials_from_json(value);
}

std::expected<models::SettingsPatch, std::string> read_settings_patch(const Json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct SettingsPatch"));
  return models::settings_patch_from_json(value);
}

Args::Args(std::string command, Json payload) : command_(std::move(command)), payload_(std::move(payload)) {}

Json Args::error(std::string_view key, std::string_view reason) const {
  // The result is a JSON string, not an object, for example "invalid args `id` for command
  // `delete_site`: invalid type: null, expected a string".
  return Json("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reason));
}

const Json* Args::find(std::string_view key) const {
  // A payload that is not an object, such as an array or null, makes every key look absent, so
  // required() reports the missing key and optional() returns nothing.
  if (!payload_.is_object()) return nullptr;
  auto it = payload_.find(key);
  if (it == payload_.end()) return nullptr;
  return &*it;
}

std::optional<Json> Args::bytes_error(std::string_view key) const {
  // Both required() and optional() call this before find(), so even an optional key fails when the
  // payload is binary.
  if (!payload_.is_binary()) return std::nullopt;
  return error(key, "command " + command_ + " expected a value for key " + std::string(key) +
                        " but the IPC call used a bytes payload");
}

}  // namespace glimmerdash::commands
