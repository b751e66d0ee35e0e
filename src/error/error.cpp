/*
 * Builds the app's error values and their texts. Each AppError factory sets the kind and fills one
 * payload: text, entity, or a wrapped provider or secrets error. message() turns that payload into
 * the text the user sees, debug() into the detail for logs, and to_json() sends the kind name and
 * user message to the front end. Database and unreadable-data faults share a closing line that
 * names the support address.
 */
#include "error/error.hpp"

#include "build_config.hpp"

namespace glimmerdash {

// The address is built once, on the first call, and every call returns a reference to that same
// string.
const std::string& support_email() {
  static const std::string address = build::kSupportEmail;
  return address;
}

// Prefixes end in "write to ", so the result reads as the prefix, then the support address, then "
// if it keeps happening."
std::string with_support(std::string_view prefix) {
  std::string s(prefix);
  s += support_email();
  s += " if it keeps happening.";
  return s;
}

std::string SecretsError::message() const {
  switch (kind) {
    case Kind::MachineId:
      return with_support(
          "Glimmerdash could not identify this computer, so stored logins cannot be unlocked. "
          "Restart the app, and write to ");
    case Kind::NotFound:
      return "This account's saved login is missing. Remove it in Settings → Accounts and connect it again.";
    case Kind::Undecryptable:
      return "Stored logins could not be unlocked on this computer. This happens after a system reinstall, "
             "or when the database is copied between machines. Remove the account in Settings → Accounts "
             "and connect it again.";
    case Kind::Corrupt:
      return "This account's saved login could not be read. Remove it in Settings → Accounts and connect "
             "it again.";
    case Kind::Database:
      return with_support("Glimmerdash could not read its saved logins. Restart the app, and write to ");
  }
  return {};
}

// Undecryptable carries no detail. The other kinds wrap their detail text in the kind's name, e.g.
// Corrupt(detail).
std::string SecretsError::debug() const {
  switch (kind) {
    case Kind::MachineId: return "MachineId(" + detail + ")";
    case Kind::NotFound: return "NotFound(" + detail + ")";
    case Kind::Undecryptable: return "Undecryptable";
    case Kind::Corrupt: return "Corrupt(" + detail + ")";
    case Kind::Database: return "Database(" + detail + ")";
  }
  return {};
}

// The id goes in text. message() shows only the entity, while debug() shows both, as in NotFound {
// entity: "site", id: "..." }.
AppError AppError::not_found(std::string entity, std::string id) {
  AppError e;
  e.kind = Kind::NotFound;
  e.entity = std::move(entity);
  e.text = std::move(id);
  return e;
}
AppError AppError::invalid_input(std::string message) {
  AppError e;
  e.kind = Kind::InvalidInput;
  e.text = std::move(message);
  return e;
}
AppError AppError::internal(std::string message) {
  AppError e;
  e.kind = Kind::Internal;
  e.text = std::move(message);
  return e;
}
AppError AppError::database(std::string cause) {
  AppError e;
  e.kind = Kind::Database;
  e.text = std::move(cause);
  return e;
}
AppError AppError::serialization(std::string cause) {
  AppError e;
  e.kind = Kind::Serialization;
  e.text = std::move(cause);
  return e;
}
AppError AppError::from(providers::ProviderError pe) {
  AppError e;
  e.kind = Kind::Provider;
  e.provider_error = std::move(pe);
  return e;
}
AppError AppError::from(SecretsError se) {
  AppError e;
  e.kind = Kind::Secrets;
  e.secrets_error = std::move(se);
  return e;
}

std::string_view AppError::kind_text() const {
  switch (kind) {
    case Kind::NotFound: return "not_found";
    case Kind::InvalidInput: return "invalid_input";
    case Kind::Provider: return "provider";
    case Kind::Secrets: return "secrets";
    case Kind::Database: return "database";
    case Kind::Serialization: return "serialization";
    case Kind::Internal: return "internal";
  }
  return "internal";
}

std::string AppError::message() const {
  switch (kind) {
    // The causes of Database and Serialization errors stay out of the user text and appear only in
    // debug().
    case Kind::NotFound: return "That " + entity + " is no longer available. Go back and try again.";
    case Kind::InvalidInput:
    case Kind::Internal: return text;
    case Kind::Provider: return provider_error.message();
    case Kind::Secrets: return secrets_error.message();
    case Kind::Database:
      return with_support("Glimmerdash could not read its saved data. Restart the app, and write to ");
    case Kind::Serialization:
      return with_support(
          "Glimmerdash could not read some of its saved data. Restart the app, and write to ");
  }
  // This is reached only with a kind outside the listed values, and the raw text is returned.
  return text;
}

std::string AppError::debug() const {
  switch (kind) {
    case Kind::NotFound: return "NotFound { entity: \"" + entity + "\", id: \"" + text + "\" }";
    case Kind::InvalidInput: return "InvalidInput(" + text + ")";
    case Kind::Provider: return "Provider(" + provider_error.debug() + ")";
    case Kind::Secrets: return "Secrets(" + secrets_error.debug() + ")";
    case Kind::Database: return "Database(" + text + ")";
    case Kind::Serialization: return "Serialization(" + text + ")";
    case Kind::Internal: return "Internal(" + text + ")";
  }
  return text;
}

// Only the kind name and the user message are sent, and the debug detail stays out.
nlohmann::ordered_json AppError::to_json() const {
  nlohmann::ordered_json j;
  j["kind"] = kind_text();
  j["message"] = message();
  return j;
}

}  // namespace glimmerdash
