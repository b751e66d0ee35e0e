/*
 * Exercises the permission layer without a window: glob_match on its own, UrlScope allow and deny
 * lists built from those globs, and CommandPermissionTable deciding a command from its name, the
 * window label and whether the page is the app's local one. Refusals are checked for naming the
 * command, and a successful check for returning the grants that matched.
 */
#include "shell/permissions.hpp"

#include <gtest/gtest.h>

namespace glimmerdash::shell {
namespace {

// The cases show the glob is case-sensitive and anchored at both ends, `*` matches any run
// including an empty one, and `?` exactly one character.
TEST(Glob, WholeTextMatches) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"https://*", "https://example.com/a/b?c#d", true},
      {"https://*", "https://", true},
      {"https://*", "HTTPS://example.com", false},
      {"https://*", " https://example.com", false},
      {"http://*", "https://example.com", false},
      {"mailto:*", "mailto:someone@example.com", true},
      {"main", "main", true},
      {"main", "main2", false},
      {"ma*", "main", true},
      {"*a*b*", "xxaxxbxx", true},
      {"*a*b", "xxaxxbxxc", false},
      {"m?in", "main", true},
      {"", "", true},
      {"*", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

TEST(UrlScopeTest, OpenerScopeAllowsWebMailAndPhoneOnly) {
  // The first list allows and the second denies; nothing is denied yet.
  UrlScope scope{{"mailto:*", "tel:*", "http://*", "https://*"}, {}};
  for (const char* ok : {"https://example.com/", "http://localhost:3000/x", "mailto:a@b.c", "tel:+123"})
    EXPECT_TRUE(scope.permits(ok)) << ok;
  for (const char* no : {"file:///etc/passwd", "ftp://example.com", "HTTPS://EXAMPLE.COM", "javascript:alert(1)",
                         "glimmerdash://app/index.html", ""})
    EXPECT_FALSE(scope.permits(no)) << no;
  // A deny entry wins over a matching allow entry.
  scope.deny = {"https://blocked.example/*"};
  EXPECT_FALSE(scope.permits("https://blocked.example/x"));
  EXPECT_TRUE(scope.permits("https://fine.example/x"));
}

TEST(PermissionTable, GrantsMatchWindowAndPageKind) {
  CommandPermissionTable t;
  t.allowed["app.version"] = {{PageContext::Local, {"main"}, {}}};
  t.allowed["event.listen"] = {{PageContext::Local, {"ma*"}, {}}, {PageContext::Remote, {"*"}, {}}};
  t.allowed["store.set"] = {{PageContext::Local, {"*"}, {}}};
  // This denial for the settings window overrides the `*` grant above.
  t.denied["store.set"] = {{PageContext::Local, {"settings"}, {}}};

  EXPECT_TRUE(t.check("app.version", "main", true));
  auto refused = [&](const char* cmd, const char* window, bool local) {
    auto r = t.check(cmd, window, local);
    if (r) return false;
    EXPECT_NE(r.error().find(cmd), std::string::npos) << "a refusal names the command";
    return true;
  };
  // Window "other" fails the "main" pattern; on the next line the page is not local, so the Local
  // grant does not apply.
  EXPECT_TRUE(refused("app.version", "other", true));
  EXPECT_TRUE(refused("app.version", "main", false));
  // Commands with no entry in the table are refused.
  EXPECT_TRUE(refused("log.write", "main", true));
  EXPECT_TRUE(refused("window.start_dragging", "main", true));
  EXPECT_TRUE(refused("store.set", "settings", true));
  EXPECT_TRUE(t.check("store.set", "main", true));

  // For a local page in "main", only the Local grant matches, so a single grant comes back.
  auto grants = t.check("event.listen", "main", true);
  ASSERT_TRUE(grants);
  ASSERT_EQ(grants->size(), 1u);
  EXPECT_EQ((*grants)[0].windows, std::vector<std::string>{"ma*"});
}

}  // namespace
}  // namespace glimmerdash::shell
