// Site commands over a real store: checks, ordering, tray redraws, the
// scheduler wake-up, and the dashboard link handed to the desktop.
#include <gtest/gtest.h>

#include "commands/sites.hpp"
#include "fixture.hpp"
#include "support/log_capture.hpp"

namespace glimmerdash::testing {
namespace {

using SitesTest = CommandsTest;

// Tests the site commands over a real store through CommandsTest, plus check_dashboard_link called
// directly. input builds a complete Clicky add_site record and lets overrides replace any field,
// so each case changes only what it tests. The tests check validation order, and that a refused
// add leaves no site, no tray redraw and no scheduler signal. They also check that adding,
// starring and deleting redraw the tray while update_site does not, and which dashboard links
// open_in_provider hands to the desktop.
Json input(const std::string& ref, Json overrides = Json::object()) {
  Json in{{"provider", "clicky"},  {"providerSiteId", "100"}, {"name", "Blog"},
          {"domain", "blog.example"}, {"credentials", ref}};
  for (auto it = overrides.begin(); it != overrides.end(); ++it) in[it.key()] = it.value();
  return in;
}

// The first case also blanks the domain but expects the name message, so name is checked before
// domain; whitespace, including a non-ASCII space, counts as empty.
TEST_F(SitesTest, AddChecksFieldsInOrder) {
  auto ref = clicky_login("100");
  struct Case {
    Json overrides;
    const char* message;
  } cases[] = {
      {{{"name", " \t\u3000"}, {"domain", ""}}, "Name cannot be empty."},
      {{{"domain", "  "}}, "Domain cannot be empty."},
      {{{"providerSiteId", "\n"}}, "Site ID cannot be empty."},
      {{{"provider", "plausible"}},
       "That account belongs to clicky, but this site uses plausible. Select a matching account or connect a new one."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(err("add_site", {{"input", input(ref, c.overrides)}}), app_error("invalid_input", c.message));
  // An unknown account reference fails as not_found, after the field checks.
  EXPECT_EQ(err("add_site", {{"input", input("no-such-ref")}})["kind"], "not_found");
  EXPECT_TRUE(ok("list_sites").empty());
  EXPECT_EQ(handle.tray_updates(), 0);
  EXPECT_FALSE(state().refresh_notify().wait_for(std::chrono::milliseconds(0)));
}

TEST_F(SitesTest, AddStoresWakesAndRedraws) {
  auto ref = clicky_login("100");
  // Surrounding spaces are allowed and kept; trimming is used only to test for emptiness.
  auto s = ok("add_site", {{"input", input(ref, {{"name", "  Blog  "}})}});
  EXPECT_EQ(s["name"], "  Blog  ");  // stored as sent
  EXPECT_EQ(s["isFavorite"], false);
  EXPECT_EQ(s["lastFetched"], nullptr);
  EXPECT_EQ(s["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(handle.tray_updates(), 1);
  EXPECT_TRUE(state().refresh_notify().wait_for(std::chrono::milliseconds(0)));
  // The same provider and site id cannot be added twice.
  EXPECT_EQ(err("add_site", {{"input", input(ref)}}),
            app_error("invalid_input", "this site is already added for that provider"));
  // The array form of the record.
  auto arr = ok("add_site", {{"input", Json::array({"clicky", "101", "Shop", "shop.example", ref, true})}});
  EXPECT_EQ(arr["isFavorite"], true);
  auto listed = ok("list_sites");
  ASSERT_EQ(listed.size(), 2u);
  // Starred sites are listed first, even when added later.
  EXPECT_EQ(listed[0]["name"], "Shop");  // starred first
}

TEST_F(SitesTest, UpdateKeepsWhatThePatchLeavesOut) {
  auto ref = clicky_login("100");
  auto other = plausible_login("p.example");
  auto s = site("clicky", "100", "Blog", ref);
  std::string id = s["id"];
  int tray = handle.tray_updates();
  // An empty patch returns the site unchanged, and a null name keeps the old name.
  EXPECT_EQ(ok("update_site", {{"id", id}, {"patch", Json::object()}}), s);
  EXPECT_EQ(ok("update_site", {{"id", id}, {"patch", {{"name", nullptr}, {"domain", "new.example"}}}})["name"],
            "Blog");
  EXPECT_EQ(err("update_site", {{"id", id}, {"patch", {{"name", " "}}}}),
            app_error("invalid_input", "Name cannot be empty."));
  // Another service's account is accepted here.
  EXPECT_EQ(ok("update_site", {{"id", id}, {"patch", {{"credentials", other}}}})["credentials"], other);
  EXPECT_EQ(err("update_site", {{"id", id}, {"patch", {{"credentials", "nope"}}}})["kind"], "not_found");
  EXPECT_EQ(err("update_site", {{"id", "nope"}, {"patch", Json::object()}})["kind"], "not_found");
  // None of the updates, successful or not, redraws the tray.
  EXPECT_EQ(handle.tray_updates(), tray);
}

TEST_F(SitesTest, FavoriteAndDelete) {
  auto ref = clicky_login("100");
  std::string id = site("clicky", "100", "Blog", ref)["id"];
  int tray = handle.tray_updates();
  EXPECT_EQ(ok("set_site_favorite", {{"id", id}, {"favorite", true}})["isFavorite"], true);
  // Starring redraws the tray, but the not_found errors below do not.
  EXPECT_EQ(handle.tray_updates(), tray + 1);
  auto missing = err("set_site_favorite", {{"id", "gone"}, {"favorite", true}});
  EXPECT_EQ(missing, AppError::not_found("site", "gone").to_json());
  EXPECT_EQ(err("delete_site", {{"id", "gone"}}), AppError::not_found("site", "gone").to_json());
  EXPECT_EQ(handle.tray_updates(), tray + 1);
  EXPECT_EQ(ok("delete_site", {{"id", id}}), Json(nullptr));
  EXPECT_EQ(handle.tray_updates(), tray + 2);
  EXPECT_TRUE(ok("list_sites").empty());
  // Deleting a site leaves its account in place.
  EXPECT_EQ(ok("list_credentials").size(), 1u);  // the account stays
}

TEST_F(SitesTest, OpenInProviderHandsTheLinkOver) {
  auto ref = clicky_login("100");
  std::string id = site("clicky", "100", "Blog", ref)["id"];
  EXPECT_EQ(ok("open_in_provider", {{"siteId", id}}), Json(nullptr));
  ASSERT_EQ(handle.urls().size(), 1u);
  EXPECT_EQ(handle.urls()[0].rfind("https://", 0), 0u);
  EXPECT_NE(handle.urls()[0].find("site_id=100"), std::string::npos);

  LogCapture log;
  handle.open_error = "no handler";
  // A failure from the handle becomes a generic message and is logged once under the sites target.
  EXPECT_EQ(err("open_in_provider", {{"siteId", id}}),
            app_error("internal", "Could not open that link. Check that you have a default browser set, then try again."));
  EXPECT_EQ(log.messages("glimmerdash_lib::commands::sites").size(), 1u);
  EXPECT_EQ(err("open_in_provider", {{"siteId", "gone"}})["kind"], "not_found");
}

TEST_F(SitesTest, MatomoSiteWithoutServerCannotBeOpened) {
  // The site id "7" has no server part, unlike the "root|1" ids made by discovery, so no link can
  // be built and the handle is never called.
  auto ref = login("matomo", {{"base_url", "https://m.example"}, {"token_auth", "t"}});
  std::string id = site("matomo", "7", "Stats", ref)["id"];
  EXPECT_EQ(err("open_in_provider", {{"siteId", id}}),
            app_error("invalid_input",
                      "This matomo site does not record which server it lives on, so its dashboard cannot be opened. "
                      "Remove the site and add it again."));
  EXPECT_TRUE(handle.urls().empty());
}

// Only http and https are accepted, compared without regard to case (as "HTTPS" and "File" show);
// IP literals and ports are allowed. Links with no scheme, an empty host, a port above 65535,
// blanks, control characters, non-ASCII bytes or a leading space get the unreadable message
// instead.
TEST(DashboardLink, OnlyWebAddressesWithoutBlanksOrControls) {
  const std::string unreadable = "clicky produced an unreadable dashboard link. Remove the site and connect it again.";
  auto not_web = [](const std::string& scheme) {
    return "This site's dashboard link is not a web address ('" + scheme +
           "'), so it was not opened. Remove the site and add it again.";
  };
  struct Case {
    std::string link;
    std::string message;  // empty: accepted
  } cases[] = {
      {"https://clicky.com/stats?site_id=1", ""},
      {"HTTPS://clicky.com/", ""},
      {"http://127.0.0.1:8080/x", ""},
      {"http://[::1]/x", ""},
      {"ftp://files.example/x", not_web("ftp")},
      {"javascript:alert(1)", not_web("javascript")},
      {"File:///etc/passwd", not_web("file")},
      {"/stats/visitors", unreadable},
      {"clicky.com/stats", unreadable},
      {"https://", unreadable},
      {"http://host:99999/", unreadable},
      {"https://a.example/ --new-window", unreadable},
      {"https://a.example/\nhttps://b.example/", unreadable},
      {"https://a.example/\t", unreadable},
      {"https://a.example/\x7f", unreadable},
      {"https://a.example/\xC2\xA0x", unreadable},
      {" https://a.example/", unreadable},
  };
  for (const auto& c : cases) {
    // The provider is passed so the unreadable message can name it, as in "clicky produced...".
    auto r = commands::sites::check_dashboard_link(c.link, models::Provider::Clicky);
    if (c.message.empty()) {
      EXPECT_TRUE(r.has_value()) << c.link << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r.has_value()) << c.link;
      EXPECT_EQ(r.error().message(), c.message) << c.link;
    }
  }
}

}  // namespace
}  // namespace glimmerdash::testing
