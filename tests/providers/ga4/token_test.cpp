// Access tokens: the renewal over real HTTP against the fake token endpoint,
// the cache and its expiry edges, and the reading of Google's error answers.
#include <gtest/gtest.h>
#include <time.h>

#include <limits>

#include "fake_google.hpp"
#include "providers/ga4/ga4.hpp"
#include "providers/ga4/token.hpp"
#include "support/deep_json.hpp"
#include "support/log_capture.hpp"

namespace glimmerdash::providers::ga4 {
namespace {

using glimmerdash::testing::Canned;
using glimmerdash::testing::FakeGoogle;
using glimmerdash::testing::GJson;
using glimmerdash::testing::LogCapture;
using glimmerdash::testing::google_error;
using glimmerdash::testing::ok_json;
using Kind = ProviderError::Kind;
using namespace std::chrono_literals;

// These texts are compared exactly with the ProviderError values the provider returns, so a
// wording change in the provider has to be made here as well.
constexpr const char* kNoClient =
    "this build has no Google OAuth client compiled in, so Google Analytics sites cannot refresh.";
constexpr const char* kApiDisabled =
    "The Google Analytics Data API is not enabled for this Google Cloud project. Enable it in the Google Cloud "
    "console, then refresh again.";
constexpr const char* kNoLongerAccepted =
    "Google no longer accepts this connection. Remove the account in Settings \u2192 Accounts and sign in with "
    "Google again.";
constexpr const char* kCannotRead =
    "This Google account cannot read this property. Sign in with an account that has access to it, or ask its "
    "owner to grant you access.";

// Builds credentials whose only field is refresh_token, passed through untrimmed, so tests can try
// blank and padded tokens.
models::ProviderCredentials login(std::string refresh) {
  return models::ProviderCredentials({{"refresh_token", std::move(refresh)}});
}

// The token cache and the Google settings are changed through free functions rather than through
// the fixture, so they outlive a test unless reset; SetUp points them at this fixture's
// FakeGoogle, and TearDown restores the built-in settings and empties the cache.
class Tokens : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cache is emptied first so a token stored by an earlier test cannot answer without a
    // request.
    reset_token_cache_for_tests();
    set_google_settings_for_tests(google.settings());
    client = glimmerdash::testing::google_test_client();
    // An assert in SetUp stops the test when the shared test client could not be made.
    ASSERT_TRUE(client);
  }
  void TearDown() override {
    set_google_settings_for_tests(built_in_google_settings());
    reset_token_cache_for_tests();
  }
  // Counts the requests FakeGoogle saw on /token, which is how the tests tell a renewal from an
  // answer out of the cache.
  std::size_t renewals() { return google.requests("/token").size(); }

  FakeGoogle google;
  std::shared_ptr<http::HttpClient> client;
};

// The key is taken from the token exactly as given: a padded token gets a different key from the
// bare one, so nothing is trimmed on the way to the key.
TEST(TokenKey, IsSha256HexOfTheUntrimmedToken) {
  EXPECT_EQ(token_key("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(token_key(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_NE(token_key(" abc "), token_key("abc"));
}

// The monotonic clock is read before BootClock::now() and the boot-time clock after it, so a
// correct reading must fall between the two.
TEST(BootClock, CountsFromBootLikeTheKernelsBootClock) {
  timespec mono{}, boot{};
  ::clock_gettime(CLOCK_MONOTONIC, &mono);
  auto ours = BootClock::now().time_since_epoch();
  ::clock_gettime(CLOCK_BOOTTIME, &boot);
  auto mono_ns = std::chrono::seconds(mono.tv_sec) + std::chrono::nanoseconds(mono.tv_nsec);
  auto boot_ns = std::chrono::seconds(boot.tv_sec) + std::chrono::nanoseconds(boot.tv_nsec);
  // Time asleep counts on this clock, so it never lags the monotonic clock.
  EXPECT_GE(ours, mono_ns);
  // The boot-time clock, read afterwards, bounds the reading from above, so BootClock cannot run
  // ahead of it or count from another origin.
  EXPECT_LE(ours, boot_ns);
}

// Worked numbers: a 3600 s lifetime stored at t0 is served until 1 ns before t0+59min, so one
// minute is held back from the lifetime Google gives.
TEST(TokenCache, ExpiryEdges) {
  reset_token_cache_for_tests();
  const auto t0 = BootClock::time_point(1000h);
  store_token_at("hour", "tok-hour", 3600, t0);
  EXPECT_EQ(cached_token_at("hour", t0 + 59min - 1ns), "tok-hour");
  EXPECT_EQ(cached_token_at("hour", t0 + 59min), std::nullopt);  // served strictly before the expiry
  EXPECT_EQ(cached_token_at("hour", t0 + 59min), std::nullopt);  // and the entry is not served again

  // With 60 s the one-minute margin leaves nothing, so the entry is not served even at the moment
  // it was stored.
  store_token_at("sixty", "tok-60", 60, t0);
  EXPECT_EQ(cached_token_at("sixty", t0), std::nullopt);
  store_token_at("short", "tok-59", 59, t0);
  store_token_at("none", "tok-0", 0, t0);
  // The 59 s and 0 s entries are not served even an hour before their store time, so such
  // lifetimes are not kept at all rather than kept with an expiry in the past.
  EXPECT_EQ(cached_token_at("short", t0 - 1h), std::nullopt);
  EXPECT_EQ(cached_token_at("none", t0 - 1h), std::nullopt);

  // A newer token under the same key replaces the older one.
  store_token_at("hour", "tok-newer", 7200, t0 + 1h);
  // Stored at t0+1h with 7200 s, the new entry is good until t0+2h59min, so at t0+2h only the
  // newer token can answer.
  EXPECT_EQ(cached_token_at("hour", t0 + 2h), "tok-newer");
  // This test uses no fixture, so it clears the process-wide cache itself at both ends.
  reset_token_cache_for_tests();
}

TEST(TokenCache, HugeLifetimeIsClampedInsteadOfOverflowing) {
  reset_token_cache_for_tests();
  const auto now = BootClock::now();
  // The largest unsigned lifetime would overflow any duration arithmetic if it were not clamped.
  store_token_at("huge", "tok", std::numeric_limits<std::uint64_t>::max(), now);
  // An overflowed expiry would land in the past (or anywhere); clamped, it is years ahead.
  EXPECT_EQ(cached_token_at("huge", now + 24h * 365 * 9), "tok");
  // At now plus kMaxTokenLifetime the entry is no longer served, so the clamped expiry lies below
  // that bound; the line above shows it still lies beyond nine years.
  EXPECT_EQ(cached_token_at("huge", now + kMaxTokenLifetime), std::nullopt);
  // The largest signed 64-bit count of seconds would overflow a nanosecond duration as well; once
  // clamped, the token is still served an hour later.
  store_token_at("big", "tok2", static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()), now);
  EXPECT_EQ(cached_token_at("big", now + 1h), "tok2");
  reset_token_cache_for_tests();
}

TEST_F(Tokens, MissingOrBlankRefreshTokenFailsBeforeAnyRequest) {
  // Absent, empty, spaces with a tab and a lone U+3000 ideographic space all count as blank, so
  // blankness is not judged by ASCII alone.
  for (const auto& creds : {models::ProviderCredentials{}, login(""), login("  \t "), login("\u3000")}) {
    auto r = access_token(*client, creds);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::MissingCredentialField);
    EXPECT_EQ(r.error().field, "refresh_token");
  }
  // The field check runs before any request, so nothing reached /token.
  EXPECT_EQ(renewals(), 0u);
}

// Without a complete client, renewal is refused with plan_required; each setting is tried twice so
// a second call gives the same answer as the first.
TEST_F(Tokens, BuildWithoutClientCannotRenewAndSendsNothing) {
  for (bool only_id : {false, true}) {
    auto s = google.settings(false);
    // An id without a secret still counts as no client.
    if (only_id) s.client.id = "id-only";
    set_google_settings_for_tests(s);
    for (int i = 0; i < 2; ++i) {
      auto r = access_token(*client, login("rt"));
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), ProviderError::plan_required(kNoClient));
    }
    // The login test takes the same path and fails with the same error.
    auto t = test_login(*client, login("rt"));
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), ProviderError::plan_required(kNoClient));
  }
  // Across six calls (two settings, three calls each) no request reached /token.
  EXPECT_EQ(renewals(), 0u);
}

TEST_F(Tokens, RenewsOnceThenServesFromTheCache) {
  LogCapture logs;
  // The refresh_token in the answer is not read; only access_token and expires_in matter here.
  google.set_renewals({ok_json({{"access_token", "ya29.first"}, {"expires_in", 3600}, {"token_type", "Bearer"},
                                {"refresh_token", "ignored"}})});
  auto a = access_token(*client, login("1//refresh-secret"));
  ASSERT_TRUE(a) << a.error().debug();
  EXPECT_EQ(*a, "ya29.first");
  // The second call is answered from the cache, which the single request below confirms.
  auto b = access_token(*client, login("1//refresh-secret"));
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, "ya29.first");
  auto sent = google.requests("/token");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  // The refresh token's slashes are percent-encoded (1// becomes 1%2F%2F), and the fields go out
  // in the order grant_type, refresh_token, client_id, client_secret.
  EXPECT_EQ(sent[0].body,
            "grant_type=refresh_token&refresh_token=1%2F%2Frefresh-secret&client_id=test-client.apps.example&"
            "client_secret=test-secret-XYZ");
  EXPECT_NE(sent[0].header("Content-Type").find("application/x-www-form-urlencoded"), std::string::npos);
  // The key is the digest, never the token; a login with spaces around the same token is another entry.
  EXPECT_EQ(cached_token(token_key("1//refresh-secret")), "ya29.first");
  EXPECT_EQ(cached_token(token_key(" 1//refresh-secret")), std::nullopt);
  // Neither token reaches the log.
  EXPECT_EQ(logs.all().find("refresh-secret"), std::string::npos);
  EXPECT_EQ(logs.all().find("ya29"), std::string::npos);
}

// A missing or null lifetime, 59 s and 60 s each give a token that is returned to the caller but
// not cached, so two calls make two renewals; at 60 s the one-minute margin leaves no time, as in
// ExpiryEdges.
TEST_F(Tokens, ShortOrMissingLifetimesAreUsedOnceAndNotCached) {
  for (GJson answer : {GJson{{"access_token", "t"}}, GJson{{"access_token", "t"}, {"expires_in", 59}},
                       GJson{{"access_token", "t"}, {"expires_in", nullptr}},
                       GJson{{"access_token", "t"}, {"expires_in", 60}}}) {
    // Clearing the server's record makes renewals() count only this answer's requests; the cache
    // needs no reset because nothing was stored.
    google.server().clear();
    google.set_renewals({ok_json(answer)});
    // value_or("?") turns a failure into a value that cannot match "t".
    EXPECT_EQ(access_token(*client, login("rt")).value_or("?"), "t");
    EXPECT_EQ(access_token(*client, login("rt")).value_or("?"), "t");
    EXPECT_EQ(renewals(), 2u) << answer.dump();
  }
}

TEST_F(Tokens, UnreadableSuccessAnswersAreInvalidResponses) {
  // Refused bodies: no token, a negative or fractional lifetime, a null token, a repeated
  // access_token, text that is not JSON and a JSON array in place of an object.
  for (std::string body : {R"({"expires_in":3600})", R"({"access_token":"t","expires_in":-5})",
                           R"({"access_token":"t","expires_in":3600.5})", R"({"access_token":null})",
                           R"({"access_token":"a","access_token":"b"})", "not json", "[]"}) {
    google.set_renewals({Canned{200, body}});
    auto r = access_token(*client, login("rt"));
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error().kind, Kind::InvalidResponse) << body;
    EXPECT_TRUE(r.error().text.starts_with("unreadable token response from Google: ")) << r.error().text;
  }
  // Nothing from a refused answer enters the cache.
  EXPECT_EQ(cached_token(token_key("rt")), std::nullopt);
}

TEST_F(Tokens, UnreadableSuccessAnswerKeepsTheTokenOutOfDetailAndLog) {
  LogCapture logs;
  // Cut off inside the token: the JSON reader would quote what it last read.
  google.set_renewals({Canned{200, R"({"expires_in":3600,"access_token":"ya29.SECRET-PART)"}});
  auto r = access_token(*client, login("rt"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::InvalidResponse);
  EXPECT_TRUE(r.error().text.starts_with("unreadable token response from Google: ")) << r.error().text;
  // The cut-off part of the token must appear neither in the error text nor, below, in the log.
  EXPECT_EQ(r.error().text.find("SECRET"), std::string::npos) << r.error().text;
  EXPECT_EQ(logs.all().find("SECRET"), std::string::npos) << logs.all();
}

// The same depth limit applies to three readers: the renewal answer, refresh_failure and
// classify_error; within it, an unread nested member does not stop the known fields from being
// read, and beyond it every reader fails.
TEST_F(Tokens, NestingDepthTableOfRenewalAnswers) {
  for (std::size_t depth : glimmerdash::testing::kDepthCases) {
    // A successful depth caches "at-deep" under the key of "rt", which would answer the next depth
    // without a request, so the cache is cleared on each pass.
    reset_token_cache_for_tests();
    // A success answer with a nested member it does not read, and a refusal whose description is nested.
    auto ok = glimmerdash::testing::nested_in(R"({"access_token":"at-deep","expires_in":3599,"x":)", 1, "}", depth);
    google.set_renewals({Canned{200, ok}});
    auto r = access_token(*client, login("rt"));
    if (glimmerdash::testing::within_limit(depth)) {
      ASSERT_TRUE(r) << depth << ": " << r.error().debug();
      EXPECT_EQ(*r, "at-deep");
    } else {
      ASSERT_FALSE(r) << depth;
      // Beyond the limit the error text names the 512-level bound.
      EXPECT_EQ(r.error(), ProviderError::invalid_response(
                               "unreadable token response from Google: the JSON value nests deeper than 512 levels"));
    }
    auto refused = glimmerdash::testing::nested_in(R"({"error":"invalid_grant","x":)", 1, "}", depth);
    // Within the limit the refusal is read as invalid_grant and asks for a new sign-in; beyond it
    // the refusal is unreadable.
    EXPECT_EQ(refresh_failure(refused).kind, glimmerdash::testing::within_limit(depth)
                                                 ? Kind::ReauthorizationRequired
                                                 : Kind::InvalidResponse)
        << depth;
    auto envelope = glimmerdash::testing::nested_in(
        R"({"error":{"code":403,"message":"denied","status":"PERMISSION_DENIED","x":)", 2, "}}", depth);
    // classify_error gives nullopt for an envelope it cannot read, so has_value follows the limit.
    EXPECT_EQ(classify_error(403, envelope).has_value(), glimmerdash::testing::within_limit(depth)) << depth;
  }
}

TEST_F(Tokens, RefusedRenewalsOverHttp) {
  LogCapture logs;
  struct Case {
    Canned answer;
    ProviderError expected;
  };
  // Lower-case invalid_grant gets the seven-day note, invalid_client is plan_required, and
  // INVALID_GRANT matches no known code because codes are compared with case, so it gets the
  // generic sign-in text; an HTML body or an empty error string gives no reason.
  const std::vector<Case> cases = {
      {{400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})"},
       ProviderError::reauthorization_required(
           "Google has expired or revoked this connection. Reconnect the Google account. (While this app's consent "
           "screen is in testing, Google expires access after seven days.)")},
      {{401, R"({"error":"invalid_client"})"},
       ProviderError::plan_required("Google rejected this app's OAuth client, so Google Analytics cannot refresh. "
                                    "Remove the account in Settings \u2192 Accounts and sign in with Google again.")},
      {{400, R"({"error":"INVALID_GRANT","error_description":"odd"})"},
       ProviderError::reauthorization_required("Google refused to renew this connection. Remove the account in "
                                               "Settings \u2192 Accounts and sign in with Google again.")},
      {{503, "<html>Service Unavailable</html>", "text/html"},
       ProviderError::invalid_response("Google refused to renew this connection and gave no reason")},
      {{429, R"({"error":""})"},
       ProviderError::invalid_response("Google refused to renew this connection and gave no reason")},
  };
  for (const auto& c : cases) {
    // Cleared before each case so renewals() counts this case's requests only.
    google.server().clear();
    google.set_renewals({c.answer});
    auto r = access_token(*client, login("rt"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.expected) << c.answer.body;
    EXPECT_EQ(renewals(), 1u) << "a renewal is sent once, never retried";
  }
  // Of the five refusals only INVALID_GRANT, an unrecognised code, is logged, together with its
  // description.
  auto lines = logs.messages(kLogTarget);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Google refused to renew the connection: INVALID_GRANT (odd)");
}

// The renewal's form carries the refresh token and the client secret: a
// redirect, even to the same address, is an answer, never a second POST.
TEST_F(Tokens, ARedirectAnswerIsNotFollowed) {
  for (int status : {307, 308}) {
    google.server().clear();
    // The redirect points back at the same token address.
    google.set_renewals({Canned{status, "", "text/plain", google.base_url() + "/token"}});
    auto r = access_token(*client, login("rt"));
    ASSERT_FALSE(r);
    // The redirect is read as a refusal with no reason, and only the first POST is sent.
    EXPECT_EQ(r.error(), ProviderError::invalid_response("Google refused to renew this connection and gave no reason"));
    EXPECT_EQ(renewals(), 1u) << status;
  }
}

TEST(RefreshFailure, OtherCodesLogAndAskForANewSignIn) {
  LogCapture logs;
  // An unlisted code asks for a new sign-in and is logged with "(no detail)" when there is no
  // description.
  EXPECT_EQ(refresh_failure(R"({"error":"unauthorized_client"})").kind, Kind::ReauthorizationRequired);
  // A non-string error and an empty body are unreadable, and the single log line below shows they
  // log nothing.
  EXPECT_EQ(refresh_failure(R"({"error":42})").kind, Kind::InvalidResponse);
  EXPECT_EQ(refresh_failure("").kind, Kind::InvalidResponse);
  EXPECT_EQ(logs.messages(kLogTarget),
            std::vector<std::string>{"Google refused to renew the connection: unauthorized_client (no detail)"});
}

TEST_F(Tokens, TransportFailureOfTheRenewal) {
  auto s = google.settings();
  s.endpoints.token = "http://127.0.0.1:1/token";  // nothing listens there
  set_google_settings_for_tests(s);
  auto r = access_token(*client, login("rt"));
  ASSERT_FALSE(r);
  // A failed connection is a Transport error, kept apart from Google's refusals.
  EXPECT_EQ(r.error().kind, Kind::Transport);
}

// The login test renews even when a token is cached, and stores the token it got.
TEST_F(Tokens, LoginTestAlwaysRenews) {
  google.set_renewals({ok_json({{"access_token", "one"}, {"expires_in", 3600}}),
                       ok_json({{"access_token", "two"}, {"expires_in", 3600}})});
  ASSERT_TRUE(access_token(*client, login("rt")));
  Ga4Provider provider;
  ASSERT_TRUE(provider.test_credentials(*client, login("rt")));
  EXPECT_EQ(renewals(), 2u);
  // The login test's token replaced the one that access_token cached.
  EXPECT_EQ(cached_token(token_key("rt")), "two");

  google.set_renewals({Canned{400, R"({"error":"invalid_grant"})"}});
  // "two" is cached, yet the login test asks Google again and reports the refusal.
  auto failed = provider.test_credentials(*client, login("rt"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, Kind::ReauthorizationRequired);
  EXPECT_EQ(cached_token(token_key("rt")), std::nullopt) << "the test removed the entry first";

  // A blank token fails on the field check, as with access_token.
  auto missing = provider.test_credentials(*client, login(" "));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Kind::MissingCredentialField);
}

// With the cache marked damaged, tokens are still renewed and returned but never served from it,
// so each call makes a request, and the login test still passes.
TEST_F(Tokens, DamagedCacheStillWorksButRenewsEveryTime) {
  google.set_renewals({ok_json({{"access_token", "t"}, {"expires_in", 3600}})});
  mark_token_cache_damaged_for_tests();
  EXPECT_EQ(access_token(*client, login("rt")).value_or("?"), "t");
  EXPECT_EQ(access_token(*client, login("rt")).value_or("?"), "t");
  EXPECT_EQ(renewals(), 2u);
  EXPECT_TRUE(Ga4Provider().test_credentials(*client, login("rt")));
}

TEST(ClassifyError, GoogleEnvelopes) {
  struct Case {
    int status;
    std::string body;
    std::optional<ProviderError> expected;
  };
  // The body's code is always 403, so only the HTTP status passed beside the body varies between
  // cases.
  auto env = [](std::string_view status, std::string_view message) {
    return GJson{{"error", {{"code", 403}, {"message", message}, {"status", status}}}}.dump();
  };
  // Of note: 401 asks for a new sign-in whatever the status string, as does any status with
  // "credentials" in the message in any case, or 403 with "Invalid Authentication"; a lower-case
  // status is not recognised and falls back to the trimmed message; a blank or missing message, a
  // string error, a non-string message, no error member or an empty body give nullopt.
  const std::vector<Case> cases = {
      {403, env("PERMISSION_DENIED", "Google Analytics Data API has not been used in project 123 before"),
       ProviderError::plan_required(kApiDisabled)},
      {403, env("PERMISSION_DENIED", "The API is Disabled for this project"), ProviderError::plan_required(kApiDisabled)},
      {400, env("INVALID_ARGUMENT", "Analytics API disabled"), ProviderError::invalid_response("Analytics API disabled")},
      {403, env("PERMISSION_DENIED", "User does not have sufficient permissions for this property."),
       ProviderError::plan_required(kCannotRead)},
      {401, env("UNAUTHENTICATED", "Request had invalid authentication credentials."),
       ProviderError::reauthorization_required(kNoLongerAccepted)},
      {401, env("", "anything at all"), ProviderError::reauthorization_required(kNoLongerAccepted)},
      {400, env("FAILED_PRECONDITION", "bad CREDENTIALS here"), ProviderError::reauthorization_required(kNoLongerAccepted)},
      {403, env("PERMISSION_DENIED", "Invalid Authentication"), ProviderError::reauthorization_required(kNoLongerAccepted)},
      {400, env("INVALID_ARGUMENT", "  Field dateRanges is invalid.\n"),
       ProviderError::invalid_response("Field dateRanges is invalid.")},
      {403, env("permission_denied", "nope"), ProviderError::invalid_response("nope")},
      {401, "<html>401</html>", std::nullopt},
      {403, env("PERMISSION_DENIED", "   "), std::nullopt},
      {403, R"({"error":{"status":"PERMISSION_DENIED"}})", std::nullopt},
      {403, R"({"error":"access denied"})", std::nullopt},
      {403, R"({"error":{"message":7}})", std::nullopt},
      {403, R"({"message":"x"})", std::nullopt},
      {403, "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_error(c.status, c.body), c.expected) << c.status << " " << c.body;
}

TEST(GoogleAnswers, OnlyListedKeysMustNotRepeat) {
  // Token-endpoint refusals: a repeated unlisted key is ignored, a repeated "error" is unreadable.
  EXPECT_EQ(refresh_failure(R"({"error":"invalid_grant","error_uri":"a","error_uri":"b"})").kind,
            Kind::ReauthorizationRequired);
  EXPECT_EQ(refresh_failure(R"({"error":"invalid_grant","error":"invalid_grant"})"),
            ProviderError::invalid_response("Google refused to renew this connection and gave no reason"));
  // API envelopes.
  EXPECT_EQ(classify_error(403, R"({"error":{"code":403,"code":403,"message":"No.","status":"PERMISSION_DENIED"}})")
                .value_or(ProviderError::unauthorized())
                .kind,
            Kind::PlanRequired);
  // A repeated message, which is read, makes the envelope unreadable, as does a repeated "error"
  // below.
  EXPECT_EQ(classify_error(403, R"({"error":{"message":"a","message":"b","status":"PERMISSION_DENIED"}})"),
            std::nullopt);
  EXPECT_EQ(classify_error(403, R"({"error":{"message":"a"},"error":{"message":"b"}})"), std::nullopt);
}

// The repeated "scope" is not read, so the answer stays readable, unlike the repeated access_token
// in UnreadableSuccessAnswersAreInvalidResponses.
TEST_F(Tokens, RenewalAnswerMayRepeatKeysItDoesNotRead) {
  google.set_renewals({Canned{200, R"({"access_token":"at-1","expires_in":3600,"scope":"a","scope":"b"})"}});
  auto token = access_token(*client, login("rt"));
  ASSERT_TRUE(token) << token.error().debug();
  EXPECT_EQ(*token, "at-1");
}

// Only envelopes with a non-blank message are logged, trimmed, with the status code and its reason
// phrase; the blank message and the string error add nothing.
TEST(ClassifyError, LogsEveryReadableMessageOnce) {
  LogCapture logs;
  classify_error(400, R"({"error":{"message":"  Field is invalid. ","status":"INVALID_ARGUMENT"}})");
  classify_error(403, R"({"error":{"message":" ","status":"PERMISSION_DENIED"}})");
  classify_error(403, R"({"error":"text"})");
  // Every status carries its standard reason phrase, also the rarer ones.
  classify_error(451, R"({"error":{"message":"Blocked.","status":"FAILED_PRECONDITION"}})");
  // 599 has no standard phrase, so the log shows the placeholder in its place.
  classify_error(599, R"({"error":{"message":"Odd.","status":"UNKNOWN"}})");
  EXPECT_EQ(logs.messages(kLogTarget),
            (std::vector<std::string>{"Google refused the request with 400 Bad Request: Field is invalid.",
                                      "Google refused the request with 451 Unavailable For Legal Reasons: Blocked.",
                                      "Google refused the request with 599 <unknown status code>: Odd."}));
}

}  // namespace
}  // namespace glimmerdash::providers::ga4
