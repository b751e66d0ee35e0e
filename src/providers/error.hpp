#pragma once
// The connectors' error: every failure of a connector is one of these.
#include <string>
#include <variant>

#include "models/provider.hpp"

namespace glimmerdash::providers {

struct ProviderError {
  enum class Kind : std::uint8_t {
    NotImplemented = 0, Unsupported, MissingCredentialField, Unauthorized,
    ReauthorizationRequired, PlanRequired, RateLimited, Transport, InvalidResponse
  };
  Kind kind = Kind::Transport;
  models::Provider provider = models::Provider::Clicky;  // NotImplemented, Unsupported
  std::string operation;                                 // NotImplemented, Unsupported
  std::string field;                                     // MissingCredentialField
  std::string text;  // ReauthorizationRequired/PlanRequired and Unauthorized (optional): the message;
                     // Transport/InvalidResponse: detail

  static ProviderError not_implemented(models::Provider p, std::string op);
  static ProviderError unsupported(models::Provider p, std::string op);
  static ProviderError missing_field(std::string field);
  static ProviderError unauthorized();
  // A refusal whose reason the connector knows: its sentence replaces the fixed one.
  static ProviderError unauthorized(std::string message);
  static ProviderError reauthorization_required(std::string message);
  static ProviderError plan_required(std::string message);
  static ProviderError rate_limited();
  static ProviderError transport(std::string detail);
  static ProviderError invalid_response(std::string detail);

  std::string message() const;  // the user-facing text (display form)
  std::string debug() const;    // case name with payload, for logs
  bool operator==(const ProviderError&) const = default;
};

}  // namespace glimmerdash::providers
