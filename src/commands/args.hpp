#pragma once
// Reading the named arguments of one command invocation. A failure is the
// argument error the caller receives: a plain JSON string
// "invalid args `KEY` for command `COMMAND`: REASON".
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "models/models.hpp"
#include "models/settings.hpp"

namespace glimmerdash::commands {

using Json = nlohmann::ordered_json;

// Descriptions of a JSON value in the reader's messages.
std::string describe_json(const Json& value);
// "invalid type: <value>, expected <what>".
std::string invalid_type(const Json& value, std::string_view expected);

// Readers of one present value; the error is the reader's reason.
std::expected<std::string, std::string> read_string(const Json& value);
std::expected<bool, std::string> read_bool(const Json& value);
std::expected<std::uint32_t, std::string> read_u32(const Json& value);
std::expected<models::Provider, std::string> read_provider(const Json& value);
std::expected<models::DateRange, std::string> read_range(const Json& value);
std::expected<models::ProviderCredentials, std::string> read_secrets(const Json& value);
std::expected<models::SettingsPatch, std::string> read_settings_patch(const Json& value);

// The argument object of one invocation.
class Args {
 public:
  Args(std::string command, Json payload);

  const std::string& command() const { return command_; }

  template <class T>
  using Reader = std::function<std::expected<T, std::string>(const Json&)>;

  // A required argument: missing, bytes payload or a bad value give the argument error.
  template <class T>
  std::expected<T, Json> required(std::string_view key, const Reader<T>& reader) const {
    if (auto bad = bytes_error(key)) return std::unexpected(*bad);
    const Json* v = find(key);
    if (!v) return std::unexpected(error(key, "command " + command_ + " missing required key " + std::string(key)));
    auto r = reader(*v);
    if (!r) return std::unexpected(error(key, r.error()));
    return std::move(*r);
  }

  // An optional argument: absent or null is not given.
  template <class T>
  std::expected<std::optional<T>, Json> optional(std::string_view key, const Reader<T>& reader) const {
    if (auto bad = bytes_error(key)) return std::unexpected(*bad);
    const Json* v = find(key);
    if (!v || v->is_null()) return std::optional<T>{};
    auto r = reader(*v);
    if (!r) return std::unexpected(error(key, r.error()));
    return std::optional<T>(std::move(*r));
  }

  std::expected<std::string, Json> string(std::string_view key) const {
    return required<std::string>(key, read_string);
  }

  // The argument error string for this command.
  Json error(std::string_view key, std::string_view reason) const;

 private:
  const Json* find(std::string_view key) const;
  std::optional<Json> bytes_error(std::string_view key) const;

  std::string command_;
  Json payload_;
};

}  // namespace glimmerdash::commands
