// Umami and Matomo through the commands: connect an account, discover its
// sites, add them, refresh, and read the overview, against the fake services.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "providers/matomo/fake_matomo.hpp"
#include "providers/umami/fake_umami.hpp"

namespace glimmerdash::testing {
namespace {

using SelfHostedFlow = CommandsTest;

// Drives Umami and Matomo accounts through the command layer against FakeUmami and FakeMatomo:
// test a login, discover sites, add them, refresh all sites, then read the overview, a snapshot,
// the online count and the dashboard link. row_of picks the overview row for a provider and
// returns nullptr when there is none, so the test can assert on both rows before dereferencing
// them. A second test makes both fakes refuse the credentials and checks that test_credential
// reports ok:false rather than an error and that refresh counts both sites as failed.
const Json* row_of(const Json& rows, const std::string& provider) {
  for (const auto& r : rows)
    if (r["site"]["provider"] == provider) return &r;
  return nullptr;
}

TEST_F(SelfHostedFlow, UmamiAndMatomoSitesRefreshIntoTheOverview) {
  auto& umami = service<FakeUmami>();
  // One page of the fake's website list holding a single site; discovery must map it to
  // providerSiteId, name and domain.
  umami.website_pages = {R"({"data":[{"id":"w-1","name":"Blog","domain":"blog.example"}],"count":1})"};
  auto& matomo = service<FakeMatomo>();

  auto uref = login("umami", {{"base_url", umami.root()}, {"username", "admin"}, {"password", "pw"}});
  EXPECT_EQ(ok("test_credential", {{"provider", "umami"}, {"credentialRef", uref}}), (Json{{"ok", true}}));
  auto usites = ok("discover_provider_sites", {{"provider", "umami"}, {"credentialRef", uref}});
  EXPECT_EQ(usites.dump(), R"([{"providerSiteId":"w-1","name":"Blog","domain":"blog.example"}])");

  // The base URL ends in "/matomo/", and the discovered id becomes root + "/matomo|1": the
  // trailing slash is dropped and the server is kept inside the site id.
  auto mref = login("matomo", {{"base_url", matomo.root() + "/matomo/"}, {"token_auth", "tok-1"}});
  EXPECT_EQ(ok("test_credential", {{"provider", "matomo"}, {"credentialRef", mref}}), (Json{{"ok", true}}));
  auto msites = ok("discover_provider_sites", {{"provider", "matomo"}, {"credentialRef", mref}});
  ASSERT_EQ(msites.size(), 1u);
  const std::string matomo_id = matomo.root() + "/matomo|1";
  EXPECT_EQ(msites[0]["providerSiteId"], matomo_id);

  std::string uid = site("umami", "w-1", "Blog", uref)["id"];
  std::string mid = site("matomo", matomo_id, "Shop", mref)["id"];
  // Clearing both fakes leaves only the refresh's requests to be counted below.
  umami.clear();
  matomo.clear();

  EXPECT_EQ(ok("refresh_all_sites"), (Json{{"total", 2}, {"refreshed", 2}, {"failed", 0}}));
  // Matomo: one bulk request per period; Umami: a login before each period's requests.
  EXPECT_EQ(matomo.requests().size(), 3u);
  // The 12 inner calls travel inside the 3 bulk requests.
  EXPECT_EQ(matomo.inner().size(), 12u);
  std::size_t logins = 0;
  for (const auto& r : umami.requests()) logins += r.path == "/api/auth/login";
  EXPECT_EQ(logins, 3u);
  // 3 logins plus 4 data requests make 7 in total.
  EXPECT_EQ(umami.requests().size(), 3u + 2 + 1 + 1);  // today: stats, active; yesterday: stats; 7d: pageviews

  auto rows = ok("fetch_overview");
  const Json* u = row_of(rows, "umami");
  const Json* m = row_of(rows, "matomo");
  ASSERT_TRUE(u && m) << rows.dump();
  // These figures come from the fakes' canned replies; a change there must be mirrored here.
  EXPECT_EQ((*u)["visitorsToday"], 40);
  EXPECT_EQ((*u)["visitorsYesterday"], 40);
  EXPECT_EQ((*u)["visitorsOnline"], 3);
  EXPECT_EQ((*u)["sparkline"].size(), 2u);
  EXPECT_EQ((*m)["visitorsToday"], 35);
  EXPECT_EQ((*m)["visitorsYesterday"], 35);
  EXPECT_EQ((*m)["visitorsOnline"], 2);
  // The second day's pageviews of 0 are kept, not dropped from the sparkline.
  EXPECT_EQ((*m)["sparkline"].dump(),
            R"([{"date":"2024-03-01","visitors":3,"pageviews":9},{"date":"2024-03-02","visitors":5,"pageviews":0}])");

  auto full = ok("fetch_snapshot", {{"siteId", mid}, {"range", "30d"}});
  EXPECT_EQ(full["topPages"][0]["name"], "/index");
  // Matomo top pages carry a percentage while Umami's do not, as the next checks show.
  EXPECT_EQ(full["topPages"][0]["percentage"], 50.0);
  auto ufull = ok("fetch_snapshot", {{"siteId", uid}, {"range", "today"}});
  EXPECT_EQ(ufull["topPages"][0]["name"], "/");
  EXPECT_FALSE(ufull["topPages"][0].contains("percentage"));
  EXPECT_EQ(ok("fetch_visitors_online", {{"siteId", uid}}), 3);

  // The command returns null and hands the link to the handle; the Matomo link is built from the
  // server stored in the site id, with idSite 1.
  EXPECT_EQ(ok("open_in_provider", {{"siteId", mid}}), Json(nullptr));
  ASSERT_EQ(handle.urls().size(), 1u);
  EXPECT_EQ(handle.urls()[0],
            matomo.root() + "/matomo/index.php?module=CoreHome&action=index&idSite=1&period=day&date=today");
}

TEST_F(SelfHostedFlow, RefusedLoginsCountAsFailedSites) {
  auto& umami = service<FakeUmami>();
  // Umami's login answers 401, and Matomo expects a token other than "tok-1", so both accounts are
  // refused.
  umami.login = Reply{401, R"({"error":"bad"})"};
  auto& matomo = service<FakeMatomo>();
  matomo.token = "another";
  auto uref = login("umami", {{"base_url", umami.root()}, {"username", "admin"}, {"password", "pw"}});
  auto mref = login("matomo", {{"base_url", matomo.root()}, {"token_auth", "tok-1"}});
  const std::string refused =
      "The provider rejected this account. Open Settings \u2192 Accounts, remove it, and connect it again with "
      "fresh details.";
  // A refused account is reported as ok:false with the same advice for both providers, not as a
  // command error.
  EXPECT_EQ(ok("test_credential", {{"provider", "umami"}, {"credentialRef", uref}}),
            (Json{{"ok", false}, {"message", refused}}));
  EXPECT_EQ(ok("test_credential", {{"provider", "matomo"}, {"credentialRef", mref}}),
            (Json{{"ok", false}, {"message", refused}}));
  site("umami", "w-1", "Blog", uref);
  site("matomo", matomo.root() + "|1", "Shop", mref);
  // Refused logins count as failed sites in the totals instead of failing refresh_all_sites.
  EXPECT_EQ(ok("refresh_all_sites"), (Json{{"total", 2}, {"refreshed", 0}, {"failed", 2}}));
}

}  // namespace
}  // namespace glimmerdash::testing
