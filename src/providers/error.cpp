/*
 * Each named constructor starts from make and fills only the fields its kind uses, so the others
 * keep their defaults: provider stays Clicky and the strings stay empty. This matters because the
 * defaulted operator== compares every field, so two errors of the same kind are equal only when
 * their payloads match. message() turns an error into the sentence a user sees. For Transport and
 * InvalidResponse it leaves out the stored detail. debug() prints the case name with its payload
 * for logs.
 */
#include "providers/error.hpp"

#include "error/error.hpp"

namespace glimmerdash::providers {

namespace {
// Sets only the kind; the caller sets that kind's fields.
ProviderError make(ProviderError::Kind k) {
  ProviderError e;
  e.kind = k;
  return e;
}
}  // namespace

ProviderError ProviderError::not_implemented(models::Provider p, std::string op) {
  auto e = make(Kind::NotImplemented);
  e.provider = p;
  e.operation = std::move(op);
  return e;
}
ProviderError ProviderError::unsupported(models::Provider p, std::string op) {
  auto e = make(Kind::Unsupported);
  e.provider = p;
  e.operation = std::move(op);
  return e;
}
ProviderError ProviderError::missing_field(std::string field) {
  auto e = make(Kind::MissingCredentialField);
  e.field = std::move(field);
  return e;
}
ProviderError ProviderError::unauthorized() { return make(Kind::Unauthorized); }
// With an empty message this builds an error equal to unauthorized(). Both message() and debug()
// then fall back to the fixed forms.
ProviderError ProviderError::unauthorized(std::string message) {
  auto e = make(Kind::Unauthorized);
  e.text = std::move(message);
  return e;
}
ProviderError ProviderError::reauthorization_required(std::string message) {
  auto e = make(Kind::ReauthorizationRequired);
  e.text = std::move(message);
  return e;
}
ProviderError ProviderError::plan_required(std::string message) {
  auto e = make(Kind::PlanRequired);
  e.text = std::move(message);
  return e;
}
ProviderError ProviderError::rate_limited() { return make(Kind::RateLimited); }
ProviderError ProviderError::transport(std::string detail) {
  auto e = make(Kind::Transport);
  e.text = std::move(detail);
  return e;
}
ProviderError ProviderError::invalid_response(std::string detail) {
  auto e = make(Kind::InvalidResponse);
  e.text = std::move(detail);
  return e;
}

// ReauthorizationRequired and PlanRequired return the connector's sentence unchanged. For example,
// date_param's plan_required text is shown word for word. The detail of Transport and
// InvalidResponse is kept for debug() and never appears here.
std::string ProviderError::message() const {
  switch (kind) {
    case Kind::NotImplemented:
      return std::string(models::to_string(provider)) + " does not support '" + operation + "' in this build yet";
    case Kind::Unsupported:
      return std::string(models::to_string(provider)) + " does not offer '" + operation + "'";
    case Kind::MissingCredentialField:
      return "A required field was left empty. Fill in every field, then connect again.";
    case Kind::Unauthorized:
      if (!text.empty()) return text;
      return "The provider rejected this account. Open Settings → Accounts, remove it, and connect it again "
             "with fresh details.";
    case Kind::ReauthorizationRequired:
    case Kind::PlanRequired: return text;
    case Kind::RateLimited: return "The provider is rate-limiting requests. Wait a minute, then refresh again.";
    case Kind::Transport:
      return "Could not reach the provider. Check your internet connection, then refresh again.";
    case Kind::InvalidResponse:
      return with_support(
          "The provider sent a response Glimmerdash could not read. This is usually temporary: refresh "
          "again, and write to ");
  }
  // Reached only when kind holds a number outside the enumerators, such as a value cast in from a
  // raw uint8_t.
  return text;
}

// Payload strings are placed between the quotes as they stand, with no escaping.
std::string ProviderError::debug() const {
  auto p = std::string(models::debug_name(provider));
  switch (kind) {
    case Kind::NotImplemented:
      return "NotImplemented { provider: " + p + ", operation: \"" + operation + "\" }";
    case Kind::Unsupported: return "Unsupported { provider: " + p + ", operation: \"" + operation + "\" }";
    case Kind::MissingCredentialField: return "MissingCredentialField { field: \"" + field + "\" }";
    case Kind::Unauthorized: return text.empty() ? "Unauthorized" : "Unauthorized(\"" + text + "\")";
    case Kind::ReauthorizationRequired: return "ReauthorizationRequired(\"" + text + "\")";
    case Kind::PlanRequired: return "PlanRequired(\"" + text + "\")";
    case Kind::RateLimited: return "RateLimited";
    case Kind::Transport: return "Transport(\"" + text + "\")";
    case Kind::InvalidResponse: return "InvalidResponse(\"" + text + "\")";
  }
  return text;
}

}  // namespace glimmerdash::providers
