// PKCE, state values, the consent URL, the sign-in error texts and the
// registry of the running sign-in.
#include <gtest/gtest.h>

#include <set>

#include "browser.hpp"
#include "error/error.hpp"
#include "oauth/oauth.hpp"
#include "oauth/url.hpp"

namespace glimmerdash::oauth {
namespace {

bool base64url_43(const std::string& s) {
  if (s.size() != 43) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
  return true;
}

OauthClient test_client(std::string endpoint = "https://accounts.example/o/oauth2/v2/auth") {
  OauthClient c;
  c.authorization_endpoint = std::move(endpoint);
  c.token_endpoint = "https://oauth2.example/token";
  c.scope = "https://www.googleapis.com/auth/analytics.readonly";
  c.client_id = "id";
  c.client_secret = "secret";
  return c;
}

TEST(Pkce, Rfc7636AppendixB) {
  auto p = Pkce::from_verifier("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(p.challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, FreshValuesOfTheRightShape) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto p = Pkce::generate();
    EXPECT_TRUE(base64url_43(p.verifier)) << p.verifier;
    EXPECT_TRUE(base64url_43(p.challenge)) << p.challenge;
    EXPECT_EQ(p.challenge, glimmerdash::testing::url_decode(s256(p.verifier)));
    auto state = random_token();
    EXPECT_TRUE(base64url_43(state)) << state;
    seen.insert(p.verifier);
    seen.insert(state);
  }
  EXPECT_EQ(seen.size(), 40u);
}

TEST(ConsentUrl, FormEncodedByteForByte) {
  auto p = Pkce::from_verifier("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  auto url = authorization_url(test_client(), "123-abc.apps.example com", "http://127.0.0.1:54321", p, "st*a.t-e_~");
  ASSERT_TRUE(url);
  EXPECT_EQ(*url,
            "https://accounts.example/o/oauth2/v2/auth?client_id=123-abc.apps.example+com&redirect_uri=http%3A%2F%2F127"
            ".0.0.1%3A54321&response_type=code&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fanalytics.readonly&"
            "code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256&state=st*a.t-e_%7E&"
            "access_type=offline&prompt=consent");
  std::vector<std::string> keys;
  for (auto& [k, v] : glimmerdash::testing::query_pairs(*url)) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope", "code_challenge",
                                            "code_challenge_method", "state", "access_type", "prompt"}));
}

TEST(ConsentUrl, KeepsAnExistingQueryAndFragment) {
  auto p = Pkce::from_verifier("v");
  auto url = authorization_url(test_client("https://a.example/auth?hl=de#frag"), "id", "r", p, "s");
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->starts_with("https://a.example/auth?hl=de&client_id=id&")) << *url;
  EXPECT_TRUE(url->ends_with("&prompt=consent#frag")) << *url;
}

TEST(ConsentUrl, UnparsableEndpointIsALocalPortError) {
  for (std::string endpoint : {"", "/o/oauth2/v2/auth", "https://", "https://exa mple/", "http://h:99999/"}) {
    auto url = authorization_url(test_client(endpoint), "id", "r", Pkce::generate(), "s");
    ASSERT_FALSE(url) << endpoint;
    EXPECT_EQ(url.error().kind, OauthError::Kind::LocalPort);
    EXPECT_TRUE(url.error().text.starts_with("could not build the sign-in URL: ")) << url.error().text;
  }
  EXPECT_EQ(OauthError::local_port("x").message(),
            "Glimmerdash could not open a local port to receive the sign-in response. Close any other copy of "
            "Glimmerdash, then try again.");
}

TEST(UrlParser, AbsoluteUrlsAndHosts) {
  for (std::string ok : {"http://127.0.0.1/?code=1", "http://127.0.0.1?code=1", "http://127.0.0.1x/", "http://h:8080",
                         "http://user@h/", "http://127.0.0.1@@x", "mailto:someone", "http://[::1]:80/"})
    EXPECT_TRUE(parse_url(ok)) << ok;
  for (std::string bad : {"http://127.0.0.1:abc", "http://127.0.0.1@/", "http://127.0.0.1%/", "http://127.0.0.256/",
                          "http://1.2.3.4.5/", "http:///", "nocolon", "1http://x/"})
    EXPECT_FALSE(parse_url(bad)) << bad;
  auto parts = parse_url("http://127.0.0.1/cb?code=a&state=b#f");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->query, "code=a&state=b");
  EXPECT_EQ(parts->fragment, "f");
  EXPECT_EQ(parse_url("http://127.0.0.1/")->query, std::nullopt);
}

TEST(Form, DecodesLikeTheUrlStandard) {
  auto pairs = parse_form("a=1+2&b=%41%2b&&c&d=%zz&=e&f=%E2%82%AC&g=%FF");
  std::vector<std::pair<std::string, std::string>> expected = {
      {"a", "1 2"}, {"b", "A+"}, {"c", ""}, {"d", "%zz"}, {"", "e"}, {"f", "\u20ac"}, {"g", "\ufffd"}};
  EXPECT_EQ(pairs, expected);
}

TEST(OauthErrors, UserTexts) {
  const std::string support = support_email();
  EXPECT_EQ(OauthError::not_configured().message(),
            "This copy of Glimmerdash cannot connect Google Analytics. Write to " + support +
                " and mention Google sign-in.");
  EXPECT_EQ(OauthError::browser("xdg-open failed").message(),
            "Glimmerdash could not open your browser to sign in. Open your browser, then try again.");
  EXPECT_EQ(OauthError::refused("own text").message(), "own text");
  EXPECT_EQ(OauthError::state_mismatch().message(),
            "The sign-in response did not match this request and was ignored. Try signing in again.");
  EXPECT_EQ(OauthError::timed_out().message(),
            "Sign-in timed out after 5 minutes. Try again, and finish in the browser tab that opens.");
  EXPECT_EQ(OauthError::cancelled().message(), "Sign-in was cancelled. Start it again when you are ready.");
  EXPECT_EQ(OauthError::exchange(incomplete_text()).message(),
            "Sign-in could not be completed. Try again, and write to " + support + " if it keeps happening.");
  EXPECT_EQ(refused_text(), "The provider refused this sign-in. Try again, and write to " + support +
                                " if it keeps happening.");
}

TEST(Registry, StartCancelFinish) {
  FlowRegistry registry;
  auto first = start_flow(registry);
  ASSERT_TRUE(first);
  EXPECT_FALSE((*first)->wait_for(std::chrono::milliseconds(0)));
  auto second = start_flow(registry);
  ASSERT_TRUE(second);
  EXPECT_TRUE((*first)->wait_for(std::chrono::milliseconds(0))) << "a newer sign-in signals the older one";
  finish_flow(registry, *first);  // the older one finishing leaves the newer registered
  ASSERT_TRUE(cancel_flow(registry));
  EXPECT_TRUE((*second)->wait_for(std::chrono::milliseconds(0)));
  ASSERT_TRUE(cancel_flow(registry)) << "nothing running: nothing to do";
  EXPECT_FALSE((*second)->wait_for(std::chrono::milliseconds(0))) << "signalled once";

  auto third = start_flow(registry);
  ASSERT_TRUE(third);
  finish_flow(registry, *third);
  ASSERT_TRUE(cancel_flow(registry));
  EXPECT_FALSE((*third)->wait_for(std::chrono::milliseconds(0))) << "finish unregisters without a signal";
}

TEST(Registry, PoisonedLockIsALocalPortError) {
  FlowRegistry registry;
  registry.mark_poisoned();
  auto started = start_flow(registry);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), OauthError::local_port("the sign-in lock was poisoned"));
  auto cancelled = cancel_flow(registry);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, OauthError::Kind::LocalPort);
}

}  // namespace
}  // namespace glimmerdash::oauth
