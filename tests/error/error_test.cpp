/*
 * Tests that pin the JSON form and every fixed user-facing sentence of AppError, ProviderError and
 * SecretsError. Each case builds an error and compares its message or JSON word for word. Details
 * passed in, such as "disk I/O error", "secret detail" or "carried-value", must show up in debug()
 * and never in message(). Wrapping a ProviderError or SecretsError with AppError::from keeps the
 * inner sentence and sets the kind from the source layer.
 */
#include <gtest/gtest.h>

#include "error/error.hpp"

namespace glimmerdash {
namespace {

using providers::ProviderError;

// Both sides are compared after dump() against an ordered_json, so the key order, kind and then
// message, is checked as well as the content.
TEST(AppError, JsonFormCarriesKindAndUserSentence) {
  struct Case {
    AppError error;
    const char* kind;
    std::string message;
  };
  // The not_found sentence uses the entity name ("site", "credential") but not the id passed with
  // it. A rate-limited provider error becomes kind "provider", and invalid_input passes its
  // sentence through unchanged.
  std::vector<Case> cases{
      {AppError::not_found("site", "abc"), "not_found", "That site is no longer available. Go back and try again."},
      {AppError::not_found("credential", "r"), "not_found",
       "That credential is no longer available. Go back and try again."},
      {AppError::from(ProviderError::rate_limited()), "provider",
       "The provider is rate-limiting requests. Wait a minute, then refresh again."},
      {AppError::serialization("expected value at line 1"), "serialization",
       "Glimmerdash could not read some of its saved data. Restart the app, and write to " + support_email() +
           " if it keeps happening."},
      {AppError::database("disk I/O error"), "database",
       "Glimmerdash could not read its saved data. Restart the app, and write to " + support_email() +
           " if it keeps happening."},
      {AppError::from(SecretsError{SecretsError::Kind::NotFound, "ref"}), "secrets",
       "This account's saved login is missing. Remove it in Settings → Accounts and connect it again."},
      {AppError::invalid_input("Pick a site."), "invalid_input", "Pick a site."},
  };
  for (auto& c : cases) {
    auto j = c.error.to_json();
    EXPECT_EQ(j.dump(), nlohmann::ordered_json({{"kind", c.kind}, {"message", c.message}}).dump());
  }
  // The causes stay reachable for the log, never in the message.
  EXPECT_NE(AppError::database("disk I/O error").debug().find("disk I/O error"), std::string::npos);
}

// not_implemented and unsupported write the provider's lowercase name and quote the operation.
// transport keeps its detail out of the message, plan_required passes its sentence through, and
// missing_field does not name the field.
TEST(ProviderError, TextsHideDetails) {
  EXPECT_EQ(ProviderError::not_implemented(models::Provider::Fathom, "any request").message(),
            "fathom does not support 'any request' in this build yet");
  EXPECT_EQ(ProviderError::unsupported(models::Provider::Umami, "this calendar date").message(),
            "umami does not offer 'this calendar date'");
  auto t = ProviderError::transport("secret detail");
  EXPECT_EQ(t.message().find("secret"), std::string::npos);
  EXPECT_NE(t.debug().find("secret detail"), std::string::npos);
  EXPECT_EQ(ProviderError::plan_required("Upgrade your plan.").message(), "Upgrade your plan.");
  EXPECT_EQ(ProviderError::missing_field("site_key").message(),
            "A required field was left empty. Fill in every field, then connect again.");
}

// Every fixed sentence the user can see from these two layers, word for word.
TEST(UserTexts, EveryFixedSentence) {
  // The shared ending of every sentence that asks the user to write to the support address.
  const std::string tail = support_email() + " if it keeps happening.";
  using SK = SecretsError::Kind;
  struct Case {
    std::string shown;
    std::string expected;
  };
  // The last two cases check that AppError::from keeps the wrapped error's message exactly.
  const std::vector<Case> cases{
      {SecretsError{SK::MachineId, "cause"}.message(),
       "Glimmerdash could not identify this computer, so stored logins cannot be unlocked. Restart the app, and "
       "write to " + tail},
      {SecretsError{SK::NotFound, "ref"}.message(),
       "This account's saved login is missing. Remove it in Settings → Accounts and connect it again."},
      {SecretsError{SK::Undecryptable, ""}.message(),
       "Stored logins could not be unlocked on this computer. This happens after a system reinstall, or when the "
       "database is copied between machines. Remove the account in Settings → Accounts and connect it again."},
      {SecretsError{SK::Corrupt, "reason"}.message(),
       "This account's saved login could not be read. Remove it in Settings → Accounts and connect it again."},
      {SecretsError{SK::Database, "disk"}.message(),
       "Glimmerdash could not read its saved logins. Restart the app, and write to " + tail},
      {ProviderError::unauthorized().message(),
       "The provider rejected this account. Open Settings → Accounts, remove it, and connect it again with fresh "
       "details."},
      {ProviderError::reauthorization_required("Sign in again.").message(), "Sign in again."},
      {ProviderError::transport("d").message(),
       "Could not reach the provider. Check your internet connection, then refresh again."},
      {ProviderError::invalid_response("d").message(),
       "The provider sent a response Glimmerdash could not read. This is usually temporary: refresh again, and "
       "write to " + tail},
      {AppError::internal("Exactly this.").message(), "Exactly this."},
      {AppError::from(ProviderError::unauthorized()).message(), ProviderError::unauthorized().message()},
      {AppError::from(SecretsError{SK::Corrupt, "r"}).message(), SecretsError{SK::Corrupt, "r"}.message()},
  };
  for (const auto& c : cases) EXPECT_EQ(c.shown, c.expected);
  // The carried values show only in the diagnostic form.
  for (auto k : {SK::MachineId, SK::NotFound, SK::Corrupt, SK::Database}) {
    SecretsError e{k, "carried-value"};
    EXPECT_EQ(e.message().find("carried-value"), std::string::npos);
    EXPECT_NE(e.debug().find("carried-value"), std::string::npos);
  }
  // kind_text gives the same string that to_json writes under "kind".
  EXPECT_EQ(AppError::from(SecretsError{SK::Corrupt, "r"}).kind_text(), "secrets");
  EXPECT_EQ(AppError::internal("x").kind_text(), "internal");
}

}  // namespace
}  // namespace glimmerdash
