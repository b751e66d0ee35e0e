// The whole sign-in against the fake Google token endpoint, with an injected
// opener that plays the browser: it reads the consent URL, and the fake
// consent screen grants a code that exchanges only with the matching PKCE
// verifier and redirect address.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "browser.hpp"
#include "oauth/flow.hpp"
#include "providers/ga4/fake_google.hpp"
#include "support/deep_json.hpp"
#include "support/log_capture.hpp"

namespace glimmerdash::oauth {
namespace {

using glimmerdash::testing::Canned;
using glimmerdash::testing::FakeGoogle;
using glimmerdash::testing::GJson;
using glimmerdash::testing::LogCapture;
using glimmerdash::testing::browser_get;
using glimmerdash::testing::port_of;
using glimmerdash::testing::query_map;
using glimmerdash::testing::query_pairs;
using namespace std::chrono_literals;

// Points an OauthClient at FakeGoogle's endpoints and gives each test an HTTP client for it. The
// browser thread, the kept connection and the cancel signal live in the fixture, so TearDown can
// clean up even after a failed assertion.
class SignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    // Asserted here because every test dereferences it.
    http = glimmerdash::testing::google_test_client();
    ASSERT_TRUE(http);
    client.authorization_endpoint = google.base_url() + "/o/oauth2/v2/auth";
    client.token_endpoint = google.base_url() + "/token";
    client.scope = "https://www.googleapis.com/auth/analytics.readonly";
    client.client_id = FakeGoogle::kClientId;
    client.client_secret = FakeGoogle::kClientSecret;
  }

  // The browser: grants the sign-in at the fake Google, then follows the
  // redirect to the listener from another thread, as a browser tab would.
  Opener granting_browser(std::string code, GJson token_answer, std::string target_suffix = {}) {
    // The lambda copies its arguments since authorize calls it later. It records the consent URL
    // and registers the code at the fake under that URL's code_challenge and redirect_uri. The
    // exchange then works only with the matching verifier and redirect. It echoes state and scope
    // back in the redirect.
    return [this, code, token_answer, target_suffix](std::string_view url) -> std::expected<void, std::string> {
      consent_url = std::string(url);
      auto q = query_map(url);
      google.grant(code, q["code_challenge"], q["redirect_uri"], token_answer);
      std::string target = "/?state=" + q["state"] + "&code=" + code + "&scope=" + q["scope"] + target_suffix;
      // The request runs on its own thread so the opener can return at once and authorize can go
      // on to receive the redirect.
      browser = std::thread([this, port = port_of(q["redirect_uri"]), target] { page = browser_get(port, target); });
      return {};
    };
  }

  void TearDown() override {
    // Destroying a joinable std::thread calls std::terminate, so a browser thread that is still
    // running must be joined first.
    if (browser.joinable()) browser.join();
  }

  FakeGoogle google;
  std::shared_ptr<providers::http::HttpClient> http;
  OauthClient client;
  std::string consent_url;
  std::string page;
  std::thread browser;
  // Kept open past the opener's return, so the request sent on it stays queued at the listener.
  std::optional<glimmerdash::testing::Connection> ready;
  // Passed to authorize as its cancel signal; notify_one ends the wait with a cancelled error.
  std::shared_ptr<runtime::Notify> cancel = std::make_shared<runtime::Notify>();
};

TEST_F(SignIn, EndToEndWithPkce) {
  LogCapture logs;
  auto login = authorize(*http, client, cancel,
                         granting_browser("4/0Acode", {{"access_token", "ya29.x"}, {"expires_in", 3599},
                                                       {"refresh_token", "1//rt-secret"}, {"scope", "s"},
                                                       {"token_type", "Bearer"}}));
  ASSERT_TRUE(login) << login.error().message();
  // The result carries the refresh token alone; the access token and the other fields of the
  // answer are dropped.
  EXPECT_EQ(*login, (std::map<std::string, std::string>{{"refresh_token", "1//rt-secret"}}));
  browser.join();
  EXPECT_NE(page.find("200 OK"), std::string::npos);
  EXPECT_NE(page.find("You're connected"), std::string::npos);

  // The consent URL: the configured endpoint, the client, a loopback redirect without path.
  auto q = query_map(consent_url);
  EXPECT_TRUE(consent_url.starts_with(google.base_url() + "/o/oauth2/v2/auth?client_id=test-client.apps.example&"));
  EXPECT_TRUE(q["redirect_uri"].starts_with("http://127.0.0.1:"));
  EXPECT_EQ(q["redirect_uri"].find('/', 7), std::string::npos);
  EXPECT_EQ(q["code_challenge_method"], "S256");
  EXPECT_EQ(q["access_type"], "offline");
  EXPECT_EQ(q["prompt"], "consent");
  EXPECT_EQ(q.count("client_secret"), 0u) << "the secret never leaves in the browser's URL";

  // The exchange: the pairs in order; the fake checked verifier and redirect before answering.
  auto sent = google.requests("/token");
  ASSERT_EQ(sent.size(), 1u);
  std::vector<std::string> keys;
  // The form body is prefixed with "?" so the URL helpers can split it into pairs.
  for (auto& [k, v] : query_pairs("?" + sent[0].body)) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"grant_type", "code", "client_id", "client_secret", "redirect_uri",
                                            "code_verifier"}));
  auto form = query_map("?" + sent[0].body);
  EXPECT_EQ(form["grant_type"], "authorization_code");
  EXPECT_EQ(form["code"], "4/0Acode");
  EXPECT_EQ(form["redirect_uri"], q["redirect_uri"]);
  // PKCE S256: the challenge in the consent URL must equal the reference hash of the verifier sent
  // in the exchange.
  EXPECT_EQ(glimmerdash::testing::reference_s256(form["code_verifier"]), q["code_challenge"]);

  // Neither secret nor tokens reach the log.
  for (std::string secret : {FakeGoogle::kClientSecret, "1//rt-secret", "ya29", "4/0Acode"})
    EXPECT_EQ(logs.all().find(secret), std::string::npos) << secret;
}

TEST_F(SignIn, TheListenerIsClosedAfterTheSignIn) {
  ASSERT_TRUE(authorize(*http, client, cancel, granting_browser("c", {{"refresh_token", "r"}})));
  browser.join();
  // Once authorize has returned, connecting to the redirect port fails, so the listener no longer
  // accepts.
  glimmerdash::testing::Connection late(port_of(query_map(consent_url)["redirect_uri"]));
  EXPECT_FALSE(late.connected());
}

TEST_F(SignIn, NotConfiguredOpensNothing) {
  // There are three ways to be unconfigured: no client id, an empty secret or an empty id. Each is
  // refused before the opener runs, and the fake receives no request at all.
  for (auto strip : {0, 1, 2}) {
    OauthClient c = client;
    if (strip == 0) c.client_id.reset();
    if (strip == 1) c.client_secret = "";
    if (strip == 2) c.client_id = "";
    bool opened = false;
    auto r = authorize(*http, c, cancel, [&](std::string_view) -> std::expected<void, std::string> {
      opened = true;
      return {};
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), OauthError::not_configured());
    EXPECT_FALSE(opened);
  }
  EXPECT_TRUE(google.requests().empty());
}

TEST_F(SignIn, BrowserFailure) {
  // The opener's error text is carried into OauthError::browser unchanged.
  auto r = authorize(*http, client, cancel,
                     [](std::string_view) -> std::expected<void, std::string> { return std::unexpected("no xdg-open"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), OauthError::browser("no xdg-open"));
}

TEST_F(SignIn, WrongVerifierOrRedirectIsRefusedByTheTokenEndpoint) {
  // The browser reports a code whose grant was made for another challenge.
  auto r = authorize(*http, client, cancel, [this](std::string_view url) -> std::expected<void, std::string> {
    auto q = query_map(url);
    // The grant is made for a challenge this flow never sent, so the fake refuses the exchange.
    // authorize reports the same text that an invalid_grant answer gets in the table below.
    google.grant("c", "another-challenge", q["redirect_uri"], {{"refresh_token", "r"}});
    browser = std::thread([port = port_of(q["redirect_uri"]), st = q["state"]] { browser_get(port, "/?code=c&state=" + st); });
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), OauthError::exchange(expired_text()));
}

TEST_F(SignIn, ExchangeAnswers) {
  struct Case {
    Canned answer;
    std::string text;
  };
  // Only invalid_grant reads as an expired code; other errors, HTML bodies and a 500 read as
  // incomplete. A success with the refresh token absent or null gets its own text. A refresh token
  // that is wrongly typed or repeated, or a body that is not a JSON object, counts as incomplete.
  const std::vector<Case> cases = {
      {{400, R"({"error":"invalid_grant","error_description":"Bad Request"})"}, expired_text()},
      {{400, R"({"error":"invalid_request"})"}, incomplete_text()},
      {{400, R"({"error":"invalid_request","error_description":"Missing code verifier."})"}, incomplete_text()},
      {{400, "<html>Bad</html>", "text/html"}, incomplete_text()},
      {{500, R"({"error_description":"no code"})"}, incomplete_text()},
      {{200, R"({"access_token":"a","expires_in":3599})"}, no_refresh_token_text()},
      {{200, R"({"access_token":"a","refresh_token":null})"}, no_refresh_token_text()},
      {{200, R"({"refresh_token":5})"}, incomplete_text()},
      {{200, R"({"refresh_token":"a","refresh_token":"b"})"}, incomplete_text()},
      {{200, "not json", "text/plain"}, incomplete_text()},
      {{200, "[]"}, incomplete_text()},
  };
  for (const auto& c : cases) {
    google.set_exchange_answer(c.answer);
    // exchange_code is called directly, with the id and secret given separately from the client's
    // own fields.
    auto r = exchange_code(*http, client, "test-client.apps.example", "test-secret-XYZ", "code", "http://127.0.0.1:1",
                           "verifier");
    ASSERT_FALSE(r) << c.answer.body;
    EXPECT_EQ(r.error(), OauthError::exchange(c.text)) << c.answer.body;
  }
  // An empty refresh token string is accepted and returned as it is.
  google.set_exchange_answer(Canned{200, R"({"refresh_token":""})"});
  auto empty = exchange_code(*http, client, "test-client.apps.example", "test-secret-XYZ", "c", "r", "v");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
}

// The exchange's form carries the code, the verifier and the client secret:
// a redirect, even to the same address, fails the exchange and is not followed.
TEST_F(SignIn, ARedirectAnswerToTheExchangeIsNotFollowed) {
  for (int status : {307, 308}) {
    // Recorded requests are cleared so the count below covers this status alone.
    google.server().clear();
    google.set_exchange_answer(Canned{status, "", "text/plain", google.base_url() + "/token"});
    auto r = exchange_code(*http, client, "test-client.apps.example", "test-secret-XYZ", "code", "http://127.0.0.1:1",
                           "verifier");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), OauthError::exchange(incomplete_text())) << status;
    // Exactly one /token request was made: the 307 or 308 answer, which would resend the same
    // form, was not followed.
    EXPECT_EQ(google.requests("/token").size(), 1u) << status;
  }
}

TEST_F(SignIn, NestingDepthTableOfExchangeAnswers) {
  for (std::size_t depth : glimmerdash::testing::kDepthCases) {
    // Nests the value 1 inside "x" to the given depth. Within the limit the refresh token is still
    // read; beyond it the whole answer counts as incomplete.
    auto body = glimmerdash::testing::nested_in(R"({"refresh_token":"1//rt","x":)", 1, "}", depth);
    google.set_exchange_answer(Canned{200, body});
    auto r = exchange_code(*http, client, "test-client.apps.example", "test-secret-XYZ", "code", "http://127.0.0.1:1",
                           "verifier");
    if (glimmerdash::testing::within_limit(depth)) {
      ASSERT_TRUE(r) << depth;
      EXPECT_EQ(*r, "1//rt");
    } else {
      ASSERT_FALSE(r) << depth;
      EXPECT_EQ(r.error(), OauthError::exchange(incomplete_text()));
    }
  }
}

TEST_F(SignIn, UnparsableSuccessAnswerKeepsTheTokensOutOfTheLog) {
  LogCapture logs;
  // The body stops inside the refresh token string, so it cannot be parsed.
  google.set_exchange_answer(Canned{200, R"({"access_token":"ya29.A","refresh_token":"1//SECRET-PART)"});
  auto r = exchange_code(*http, client, "test-client.apps.example", "test-secret-XYZ", "code", "http://127.0.0.1:1",
                         "verifier");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), OauthError::exchange(incomplete_text()));
  auto lines = logs.messages(kLogTarget);
  // There is a single warning with a fixed prefix, and none of the unparsed body appears in any
  // log output.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("the token endpoint's response could not be parsed: ")) << lines[0];
  EXPECT_EQ(logs.all().find("SECRET"), std::string::npos) << logs.all();
}

TEST_F(SignIn, ExchangeAnswersMayRepeatKeysTheyDoNotRead) {
  // A repeated key that exchange_code does not read is tolerated.
  google.set_exchange_answer(Canned{200, R"({"access_token":"a","access_token":"b","refresh_token":"1//rt"})"});
  auto r = exchange_code(*http, client, "test-client.apps.example", "test-secret-XYZ", "code", "http://127.0.0.1:1",
                         "verifier");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "1//rt");
  EXPECT_EQ(describe_token_error(R"({"error":"invalid_grant","error_uri":"a","error_uri":"b"})", 400), expired_text());
  // Repeating the error key itself makes the body unreadable, even when both copies agree.
  EXPECT_EQ(describe_token_error(R"({"error":"invalid_grant","error":"invalid_grant"})", 400), incomplete_text());
}

TEST_F(SignIn, TokenEndpointWarnings) {
  LogCapture logs;
  describe_token_error(R"({"error":"invalid_grant","error_description":"Code \"x\"\nexpired"})", 400);
  describe_token_error(R"({"error":"bad"})", 401);
  describe_token_error("<html>", 503);
  describe_token_error(R"({"error":"proxy"})", 407);
  // Each warning names the status with its reason phrase and quotes error and description with
  // JSON escapes kept. It writes none for a missing description and says unreadable body when the
  // text is not JSON.
  EXPECT_EQ(logs.messages(kLogTarget),
            (std::vector<std::string>{
                R"(the token endpoint returned 400 Bad Request: error="invalid_grant", description="Code \"x\"\nexpired")",
                R"(the token endpoint returned 401 Unauthorized: error="bad", description=none)",
                "the token endpoint returned 503 Service Unavailable with an unreadable body",
                R"(the token endpoint returned 407 Proxy Authentication Required: error="proxy", description=none)"}));
}

TEST_F(SignIn, UnreachableTokenEndpoint) {
  LogCapture logs;
  // A loopback address on port 1, where the connection is expected to fail.
  client.token_endpoint = "http://127.0.0.1:1/token";
  auto r = exchange_code(*http, client, "id", "secret", "c", "r", "v");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), OauthError::exchange(unreachable_text()));
  auto lines = logs.messages(kLogTarget);
  ASSERT_EQ(lines.size(), 1u);
  // There is exactly one warning, and it starts with a fixed prefix.
  EXPECT_TRUE(lines[0].starts_with("could not reach the token endpoint: ")) << lines[0];
}

TEST_F(SignIn, ASecondSignInEndsTheFirst) {
  FlowRegistry registry;
  // Each start_flow hands out a cancel signal; starting a second flow in the same registry cancels
  // the first.
  auto first = start_flow(registry);
  ASSERT_TRUE(first);
  std::promise<void> opened;
  // The first sign-in waits on another thread; the promise makes sure its opener has run before
  // the second flow starts.
  auto waiting = std::async(std::launch::async, [&] {
    return authorize(*http, client, *first, [&](std::string_view) -> std::expected<void, std::string> {
      opened.set_value();
      return {};  // the user never finishes in this tab
    });
  });
  opened.get_future().wait();
  auto second = start_flow(registry);
  ASSERT_TRUE(second);
  auto r = waiting.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), OauthError::cancelled());
  // The first flow is finished only after the second has started, and the second still completes
  // below.
  finish_flow(registry, *first);

  // The second goes on normally.
  auto login = authorize(*http, client, *second, granting_browser("c2", {{"refresh_token", "r2"}}));
  finish_flow(registry, *second);
  ASSERT_TRUE(login) << login.error().message();
  EXPECT_EQ(login->at("refresh_token"), "r2");
}

TEST_F(SignIn, CancelRacingTheRedirect) {
  // The code arrives while the cancel is pending: the cancel wins, nothing is exchanged.
  auto r = authorize(*http, client, cancel, [this](std::string_view url) -> std::expected<void, std::string> {
    auto q = query_map(url);
    // The request is sent and the cancel raised before the opener returns, so both are pending at
    // once. The cancel is chosen, and no /token request is made.
    ready.emplace(port_of(q["redirect_uri"]));  // stays open: the redirect is queued and ready
    ready->send("GET /?code=c&state=" + q["state"] + " HTTP/1.1\r\n\r\n");
    cancel->notify_one();
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), OauthError::cancelled());
  EXPECT_TRUE(google.requests("/token").empty());
}

TEST_F(SignIn, ConsentRefusedEndsWithoutExchange) {
  auto r = authorize(*http, client, cancel, [this](std::string_view url) -> std::expected<void, std::string> {
    browser = std::thread([port = port_of(query_map(url)["redirect_uri"])] {
      // A request for an unrelated path does not end the flow. The later error=access_denied does,
      // as a refusal, with no exchange.
      browser_get(port, "/favicon.ico");
      browser_get(port, "/?error=access_denied");
    });
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), OauthError::refused(declined_text()));
  EXPECT_TRUE(google.requests("/token").empty());
}

}  // namespace
}  // namespace glimmerdash::oauth
