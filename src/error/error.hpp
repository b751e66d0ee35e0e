#pragma once
// AppError: the error of every command; SecretsError: the vault's error.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "providers/error.hpp"

namespace glimmerdash {

// The support address named in user messages (a build setting).
const std::string& support_email();
// "Restart the app, and write to <support> if it keeps happening." tail helper:
// returns prefix + support address + " if it keeps happening."
std::string with_support(std::string_view prefix);

struct SecretsError {
  enum class Kind : std::uint8_t { MachineId = 0, NotFound, Undecryptable, Corrupt, Database };
  Kind kind = Kind::Corrupt;
  std::string detail;  // cause / ref / reason / SQLite error text; never shown

  std::string message() const;
  std::string debug() const;
  bool operator==(const SecretsError&) const = default;
};

struct AppError {
  enum class Kind : std::uint8_t {
    NotFound = 0, InvalidInput, Provider, Secrets, Database, Serialization, Internal
  };
  Kind kind = Kind::Internal;
  std::string entity;   // NotFound: "site" or "credential"
  std::string text;     // NotFound: id; InvalidInput/Internal: message; Database/Serialization: cause
  providers::ProviderError provider_error;  // Provider
  SecretsError secrets_error;               // Secrets

  static AppError not_found(std::string entity, std::string id);
  static AppError invalid_input(std::string message);
  static AppError internal(std::string message);
  static AppError database(std::string cause);
  static AppError serialization(std::string cause);
  static AppError from(providers::ProviderError e);
  static AppError from(SecretsError e);

  std::string_view kind_text() const;  // "not_found", ...
  std::string message() const;         // display text for the user
  std::string debug() const;           // case and payload, for logs
  // {"kind":..., "message":...}
  nlohmann::ordered_json to_json() const;
};

template <class T>
using AppResult = std::expected<T, AppError>;

}  // namespace glimmerdash
