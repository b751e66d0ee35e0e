// Account commands over a real store and vault, and against a fake Clicky.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "providers/clicky/fake_clicky.hpp"

namespace glimmerdash::testing {
namespace {

using CredentialsTest = CommandsTest;

// Returns -1 when preparing, stepping or reading fails, so a broken query never looks like an
// empty table. The table name is pasted into the SQL text.
std::int64_t count_rows(AppState& state, const char* table) {
  auto db = state.db();
  auto stmt = cache::Statement::prepare(*db, std::string("SELECT COUNT(*) FROM ") + table);
  if (!stmt || !stmt->step().value_or(false)) return -1;
  return stmt->integer(0).value_or(-1);
}

TEST_F(CredentialsTest, StoreLabelsAndRefs) {
  // 36 characters with '4' at index 14 is the layout of a version 4 UUID. The label comes back
  // trimmed to "Work", while the blank secret is kept exactly as sent.
  auto ref = login("plausible", {{"api_key", " "}}, "  Work  ");  // blank values are the connector's business
  EXPECT_EQ(ref.size(), 36u);
  EXPECT_EQ(ref[14], '4');
  // A label that trims to nothing falls back to the provider's display name, listed below as
  // "Plausible".
  login("plausible", {{"api_key", "k"}}, " \t");
  login("clicky", {{"site_id", "1"}, {"sitekey", "k"}});
  auto listed = ok("list_credentials");
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["ref"], ref);
  EXPECT_EQ(listed[0]["label"], "Work");
  EXPECT_EQ(listed[1]["label"], "Plausible");
  EXPECT_EQ(listed[2]["label"], "Clicky");
  EXPECT_EQ(listed[2]["provider"], "clicky");
  // The fields are stored encrypted and read back whole.
  auto db = state().db();
  // The vault reads through the db handle taken just above. The fields return decrypted,
  // whitespace intact.
  auto fields = state().vault().get(*db, ref);
  ASSERT_TRUE(fields.has_value());
  EXPECT_EQ(fields->get("api_key"), " ");
}

TEST_F(CredentialsTest, StoreRefusals) {
  // An empty secrets object is refused as invalid_input before anything is written.
  EXPECT_EQ(err("store_credential", {{"provider", "clicky"}, {"secrets", Json::object()}}),
            app_error("invalid_input",
                      "A required field was left empty. Fill in every required field, then connect again."));
  // The expected message is taken from ProviderError itself, so the test follows that text
  // wherever it is defined.
  auto fathom = err("store_credential", {{"provider", "fathom"}, {"secrets", {{"k", "v"}}}});
  EXPECT_EQ(fathom["kind"], "provider");
  EXPECT_EQ(fathom["message"],
            providers::ProviderError::not_implemented(models::Provider::Fathom, "any request").message());
  // Neither refusal leaves a credentials row.
  EXPECT_EQ(count_rows(state(), "credentials"), 0);
}

TEST_F(CredentialsTest, VaultFailureLeavesNoRow) {
  {
    // The db handle lives only inside this block, so it is dropped before the command is
    // dispatched.
    auto db = state().db();
    ASSERT_TRUE(cache::exec(*db, "CREATE TRIGGER refuse BEFORE INSERT ON credential_secrets BEGIN "
                                 "SELECT RAISE(ABORT, 'refused'); END")
                    .has_value());
  }
  // The trigger aborts every insert into credential_secrets. Finding zero rows in both tables
  // afterwards shows the credential row and its secrets are written together or not at all.
  EXPECT_EQ(err("store_credential", {{"provider", "clicky"}, {"secrets", {{"sitekey", "k"}}}})["kind"], "secrets");
  EXPECT_EQ(count_rows(state(), "credentials"), 0);
  EXPECT_EQ(count_rows(state(), "credential_secrets"), 0);
}

TEST_F(CredentialsTest, DeleteCountsSitesAndIsAtomic) {
  // The refusal counts the sites still using the account: 1 gives "1 site ... it", 2 gives "2
  // sites ... them". An unknown ref is not an error and answers null.
  auto ref = clicky_login("1");
  std::string a = site("clicky", "1", "A", ref)["id"];
  EXPECT_EQ(err("delete_credential", {{"credentialRef", ref}}),
            app_error("invalid_input", "1 site still uses this account. Remove it first."));
  site("clicky", "2", "B", ref);
  EXPECT_EQ(err("delete_credential", {{"credentialRef", ref}}),
            app_error("invalid_input", "2 sites still use this account. Remove them first."));
  EXPECT_EQ(ok("delete_credential", {{"credentialRef", "unknown"}}), Json(nullptr));

  // The row cannot go: the envelope must stay with it.
  auto lone = clicky_login("9");
  {
    auto db = state().db();
    ASSERT_TRUE(cache::exec(*db, "CREATE TRIGGER refuse BEFORE DELETE ON credentials BEGIN "
                                 "SELECT RAISE(ABORT, 'refused'); END")
                    .has_value());
  }
  EXPECT_EQ(err("delete_credential", {{"credentialRef", lone}})["kind"], "database");
  {
    auto db = state().db();
    EXPECT_TRUE(state().vault().get(*db, lone).has_value());
    ASSERT_TRUE(cache::exec(*db, "DROP TRIGGER refuse").has_value());
  }
  // With the trigger dropped, lone is removed. Only ref, still used by two sites, remains, along
  // with its one secrets row.
  EXPECT_EQ(ok("delete_credential", {{"credentialRef", lone}}), Json(nullptr));
  EXPECT_EQ(ok("list_credentials").size(), 1u);
  EXPECT_EQ(count_rows(state(), "credential_secrets"), 1);
}

TEST_F(CredentialsTest, TestAgainstTheService) {
  auto& clicky = service<FakeClicky>();
  // The fake accepts site "100" only with key "good". The stale key gives ok:false plus a user
  // message rather than a command error, while an unknown ref is a not_found command error.
  clicky.accept_site("100", "good");
  auto good = clicky_login("100", "good");
  auto bad = clicky_login("100", "stale");
  EXPECT_EQ(ok("test_credential", {{"provider", "clicky"}, {"credentialRef", good}}), (Json{{"ok", true}}));
  EXPECT_EQ(ok("test_credential", {{"provider", "clicky"}, {"credentialRef", bad}}),
            (Json{{"ok", false},
                  {"message",
                   "The provider rejected this account. Open Settings \u2192 Accounts, remove it, and connect it "
                   "again with fresh details."}}));
  EXPECT_EQ(err("test_credential", {{"provider", "clicky"}, {"credentialRef", "nope"}}),
            AppError::not_found("credential", "nope").to_json());
}

TEST_F(CredentialsTest, LoginIsNeverSentToAnotherService) {
  auto& clicky = service<FakeClicky>();
  // A plausible credential named under provider clicky is refused by both commands before any
  // request leaves, shown by the fake's empty request log.
  auto plausible = plausible_login("p.example");
  for (const char* command : {"test_credential", "discover_provider_sites"}) {
    EXPECT_EQ(err(command, {{"provider", "clicky"}, {"credentialRef", plausible}}),
              app_error("invalid_input",
                        "This account belongs to another service. Pick the matching service, then try again."))
        << command;
  }
  EXPECT_TRUE(clicky.requests().empty());
}

TEST_F(CredentialsTest, DiscoveryMergesTheSiteKeys) {
  auto& clicky = service<FakeClicky>();
  // One site_id arrives as a string and one as a number, and both come out as the text ids "11"
  // and "12". Discovery writes each sitekey into the vault as "sitekey:<id>" next to the original
  // password.
  clicky.set_account("ann", "pw",
                     R"([{"site_id":"11","sitekey":"k11","nickname":"Blog","hostname":"blog.example"},)"
                     R"({"site_id":12,"sitekey":"k12","hostname":"shop.example"}])");
  auto ref = login("clicky", {{"username", "ann"}, {"password", "pw"}});
  auto sites = ok("discover_provider_sites", {{"provider", "clicky"}, {"credentialRef", ref}});
  ASSERT_EQ(sites.size(), 2u);
  EXPECT_EQ(sites[0], (Json{{"providerSiteId", "11"}, {"name", "Blog"}, {"domain", "blog.example"}}));
  EXPECT_EQ(sites[1]["providerSiteId"], "12");
  auto db = state().db();
  auto fields = state().vault().get(*db, ref);
  ASSERT_TRUE(fields.has_value());
  EXPECT_EQ(fields->get("sitekey:11"), "k11");
  EXPECT_EQ(fields->get("sitekey:12"), "k12");
  EXPECT_EQ(fields->get("password"), "pw");
}

TEST_F(CredentialsTest, DiscoveryFailureIsACommandError) {
  auto& clicky = service<FakeClicky>();
  // The fake lists no sites, and the wrong password makes discovery fail as a provider command
  // error rather than an empty list.
  clicky.set_account("ann", "pw", "[]");
  auto ref = login("clicky", {{"username", "ann"}, {"password", "wrong"}});
  EXPECT_EQ(err("discover_provider_sites", {{"provider", "clicky"}, {"credentialRef", ref}})["kind"], "provider");
}

}  // namespace
}  // namespace glimmerdash::testing
