#include <gtest/gtest.h>

#include "error/error.hpp"

namespace glimmerdash {
namespace {

using providers::ProviderError;

TEST(AppError, JsonFormCarriesKindAndUserSentence) {
  struct Case {
    AppError error;
    const char* kind;
    std::string message;
  };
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

}  // namespace
}  // namespace glimmerdash
