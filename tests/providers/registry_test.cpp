/*
 * Checks the connector registry. For the five services with a connector, connector_for returns one
 * whose id is the service asked for and which allows at least one refresh at a time. For the other
 * three it returns a NotImplemented error naming "any request". available keeps the given order
 * and drops services that have no connector.
 */
#include <gtest/gtest.h>

#include "providers/providers.hpp"

namespace glimmerdash::providers {
namespace {

using models::Provider;

TEST(Registry, EveryConnectorAnswersForItsOwnService) {
  for (auto p : {Provider::Clicky, Provider::Plausible, Provider::Umami, Provider::Ga4, Provider::Matomo}) {
    auto c = connector_for(p);
    ASSERT_TRUE(c) << models::to_string(p);
    EXPECT_EQ((*c)->id(), p);
    EXPECT_GE((*c)->max_concurrent_refreshes(), 1u);
  }
  for (auto p : {Provider::Fathom, Provider::SimpleAnalytics, Provider::Cloudflare}) {
    auto c = connector_for(p);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind, ProviderError::Kind::NotImplemented);
    EXPECT_EQ(c.error().operation, "any request");
  }
}

TEST(Registry, CatalogueKeepsOrderAndSkipsServicesWithoutConnector) {
  const Provider offered[] = {Provider::Clicky, Provider::Umami, Provider::Matomo};
  auto infos = available(offered);
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_EQ(infos[0].display_name, "Clicky");
  EXPECT_EQ(infos[1].display_name, "Umami");
  EXPECT_EQ(infos[2].display_name, "Matomo");
  const Provider mixed[] = {Provider::Fathom, Provider::Clicky};
  auto only = available(mixed);
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0].id, Provider::Clicky);
  // An empty offer list gives an empty catalogue; the last check pins the first credential mode of
  // the Clicky entry to the id "sitekey".
  EXPECT_TRUE(available({}).empty());
  EXPECT_EQ(models::to_json(infos[0])["credentialModes"][0]["id"], "sitekey");
}

}  // namespace
}  // namespace glimmerdash::providers
