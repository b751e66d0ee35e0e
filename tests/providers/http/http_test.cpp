// The request layer: retries, status rules, the body cap, decoding, and what
// reaches the log.
#include "providers/http/http.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <regex>

#include "support/deep_json.hpp"
#include "support/log_capture.hpp"
#include "support/scripted_server.hpp"

namespace glimmerdash::providers::http {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::LogCapture;
using testing::ScriptedServer;
using Kind = ProviderError::Kind;

// Retry warnings and decode failures are logged under the HTTP target. Per-attempt "provider
// request failed" lines are logged under the traits target, so tests count each kind separately.
constexpr std::string_view kHttpTarget = "glimmerdash_lib::providers::http";
constexpr std::string_view kTraitsTarget = "glimmerdash_lib::providers::traits";

// Dereferences the result of create without checking it, so these tests assume a client can always
// be built. The default total timeout is 5 s; the timeout tests pass much shorter ones.
std::shared_ptr<HttpClient> make_client(std::chrono::milliseconds timeout = 5000ms) {
  ClientConfig config;
  config.total_timeout = timeout;
  return *HttpClient::create(config);
}

// Records the waits between attempts instead of sleeping.
class LayerTest : public ::testing::Test {
 protected:
  // While the hook is set, retries record their wait here and do not sleep. This keeps the status
  // tests fast and lets them compare exact delays.
  void SetUp() override {
    set_retry_sleeper([this](std::chrono::milliseconds d) { waits.push_back(d); });
  }
  // Clearing the hook brings back real sleeping, which RealWaitsTakeAboutOneAndAHalfSeconds relies
  // on. Leaving it set would leak this fixture's vector into later tests.
  void TearDown() override { set_retry_sleeper(nullptr); }

  std::vector<std::chrono::milliseconds> waits;
  LogCapture logs;
  ScriptedServer server;
  // Built fresh for each test with the 5 s default, after the log capture and server members.
  std::shared_ptr<HttpClient> client = make_client();
};

// ---- Text helpers ----------------------------------------------------------

TEST(LossyUtf8, ReplacesEachInvalidSequenceOnce) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain ascii", "plain ascii"},
      {"é€😀", "é€😀"},
      {"a\xff" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC3", "\xEF\xBF\xBD"},                       // truncated two-byte sequence
      {"\xE2\x82", "\xEF\xBF\xBD"},                   // truncated three-byte: one replacement
      {"\xE2\x82" "A", "\xEF\xBF\xBD" "A"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},       // overlong: two replacements
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
  };
  // Each truncated prefix that could still have been valid gives a single replacement. Bytes that
  // can never belong to a valid sequence (overlong, surrogate, out-of-range) give one replacement
  // each, which is why those cases grow to two, three and four.
  for (auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out);
}

// 599 and 299 fall inside valid ranges but have no standard phrase, so the marker is expected
// rather than a class name like "Server Error".
TEST(StatusText, StandardPhraseOrUnknownMarker) {
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(402), "402 Payment Required");
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

// Each é is two bytes, so two characters are four bytes. A limit above the length, or an empty
// input, returns the text unchanged.
TEST(FirstChars, CountsCharactersNotBytes) {
  EXPECT_EQ(first_chars("éééé", 2), "éé");
  EXPECT_EQ(first_chars("ab", 5), "ab");
  EXPECT_EQ(first_chars("", 3), "");
}

// ---- read_capped -------------------------------------------------------------

// An in-memory answer, to check exactly what the reader asks for.
class MemoryResponse : public Response {
 public:
  MemoryResponse(std::optional<std::uint64_t> declared, std::deque<std::string> chunks)
      : declared_(declared), chunks_(std::move(chunks)) {}
  int status() const override { return 200; }
  std::optional<std::uint64_t> content_length() const override { return declared_; }
  std::optional<std::string> header(std::string_view) const override { return std::nullopt; }
  // An empty string signals the end of the body. The literal chunk "FAIL" stands for a stream
  // error. Every call bumps pulls, even past the end, so tests can prove how many reads
  // read_capped asked for.
  std::expected<std::string, ClientError> next_chunk() override {
    ++pulls;
    if (chunks_.empty()) return std::string();
    auto c = std::move(chunks_.front());
    chunks_.pop_front();
    if (c == "FAIL") return std::unexpected(ClientError{ClientError::Kind::Other, "connection reset"});
    return c;
  }
  // Public so tests can assert how far the reader got, for example zero reads when the declared
  // length already breaks the cap.
  int pulls = 0;

 private:
  std::optional<std::uint64_t> declared_;
  std::deque<std::string> chunks_;
};

// The cap is 8 MiB, 8388608 bytes. A declared length of 8388609 is refused from the header alone,
// and the message reports that declared size.
TEST(ReadCapped, DeclaredOversizeIsRefusedBeforeAnyRead) {
  MemoryResponse r(kBodyCap + 1, {"x"});
  auto text = read_capped(r);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), ProviderError::invalid_response(
                              "the provider's response exceeded the 8 MiB this app will read (at least 8388609 bytes)"));
  EXPECT_EQ(r.pulls, 0);
}

// Each chunk is 3145728 bytes. Two chunks make 6291456, still under the cap. The third brings the
// total to 9437184, so it is refused and reported, and the fourth chunk is never pulled (three
// pulls).
TEST(ReadCapped, UndeclaredBodyFailsWithBytesSoFarPlusTheRefusedChunk) {
  std::string three_mib(3 * 1024 * 1024, 'a');
  MemoryResponse r(std::nullopt, {three_mib, three_mib, three_mib, "never asked"});
  auto text = read_capped(r);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().text, "the provider's response exceeded the 8 MiB this app will read (at least 9437184 bytes)");
  EXPECT_EQ(r.pulls, 3);
}

// The partial first chunk is discarded. The client error becomes a transport error that keeps its
// text, and exactly one traits line is logged.
TEST(ReadCapped, StreamFailureIsConvertedAndLogged) {
  LogCapture logs;
  MemoryResponse r(std::nullopt, {"part", "FAIL"});
  auto text = read_capped(r);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), ProviderError::transport("connection reset"));
  EXPECT_EQ(logs.messages(kTraitsTarget), std::vector<std::string>{"provider request failed: connection reset"});
}

// Covers the cap from both sides, once with a declared length and once chunked with no length.
// Exactly 8 MiB must pass in both forms.
TEST_F(LayerTest, CapAtBothEdgesOverLoopback) {
  server.get("/exact", {Answer::sized(kBodyCap)});
  server.get("/over", {Answer::sized(kBodyCap + 1)});
  server.get("/grow", {Answer::chunked(kBodyCap + 300 * 1024, 100 * 1024)});
  server.get("/grow-exact", {Answer::chunked(kBodyCap, 100 * 1024)});
  server.start();

  auto exact = get_text(*client, server.url("/exact"), {});
  ASSERT_TRUE(exact.has_value()) << exact.error().debug();
  EXPECT_EQ(exact->size(), kBodyCap);

  auto grow_exact = get_text(*client, server.url("/grow-exact"), {});
  ASSERT_TRUE(grow_exact.has_value()) << grow_exact.error().debug();
  EXPECT_EQ(grow_exact->size(), kBodyCap);

  auto over = get_text(*client, server.url("/over"), {});
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().text, "the provider's response exceeded the 8 MiB this app will read (at least 8388609 bytes)");

  // If the 100 KiB chunks arrived as sent, the 82nd would push the total to 8396800 and be
  // refused. Loopback may merge or split chunks, so only a range up to the full 8695808 bytes is
  // checked.
  auto grow = get_text(*client, server.url("/grow"), {});
  ASSERT_FALSE(grow.has_value());
  std::smatch m;
  ASSERT_TRUE(std::regex_match(grow.error().text, m,
                               std::regex(R"(the provider's response exceeded the 8 MiB this app will read \(at least (\d+) bytes\))")))
      << grow.error().text;
  auto at_least = std::stoull(m[1]);
  EXPECT_GT(at_least, kBodyCap);
  EXPECT_LE(at_least, kBodyCap + 300 * 1024);

  // A successful answer that breaks the cap is final: one request each.
  EXPECT_EQ(server.hits("GET", "/over"), 1);
  EXPECT_EQ(server.hits("GET", "/grow"), 1);
  // No wait was recorded: neither oversized success was retried.
  EXPECT_TRUE(waits.empty());
}

// The two invalid bytes each become one replacement character, and the surrounding text passes
// through untouched.
TEST_F(LayerTest, InvalidUtf8BecomesReplacementCharacters) {
  server.get("/bytes", {Answer::ok("ok \xff\xfe end", "text/plain")});
  server.start();
  auto text = get_text(*client, server.url("/bytes"), {});
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "ok \xEF\xBF\xBD\xEF\xBF\xBD end");
}

// ---- Retries and status rules ------------------------------------------------

struct StatusCase {
  const char* name;
  std::vector<int> statuses;
  // When empty, the call must succeed and return the body of the last scripted answer.
  std::optional<ProviderError> error;  // none: the last answer's body is the text
  // The number of GET hits the server must see for this case.
  int requests;
  // The exact delays expected between attempts: 500 ms, then 1000 ms, at most three attempts in
  // all.
  std::vector<std::chrono::milliseconds> waits;
};

TEST_F(LayerTest, StatusSequences) {
  const std::string url_path = "/s";
  StatusCase cases[] = {
      {"503 503 200", {503, 503, 200}, std::nullopt, 3, {500ms, 1000ms}},
      {"503 200", {503, 200}, std::nullopt, 2, {500ms}},
      {"503 x3", {503}, ProviderError::transport("provider returned HTTP 503 Service Unavailable"), 3, {500ms, 1000ms}},
      {"599 x3", {599}, ProviderError::transport("provider returned HTTP 599 <unknown status code>"), 3, {500ms, 1000ms}},
      {"500 502 504", {500, 502, 504}, ProviderError::transport("provider returned HTTP 504 Gateway Timeout"), 3,
       {500ms, 1000ms}},
      {"429 x3", {429}, ProviderError::rate_limited(), 3, {500ms, 1000ms}},
      {"429 200", {429, 200}, std::nullopt, 2, {500ms}},
      {"401", {401}, ProviderError::unauthorized(), 1, {}},
      {"403", {403}, ProviderError::unauthorized(), 1, {}},
      {"404", {404}, ProviderError::invalid_response("provider returned HTTP 404 Not Found"), 1, {}},
      {"402", {402}, ProviderError::invalid_response("provider returned HTTP 402 Payment Required"), 1, {}},
      {"503 then 404", {503, 404}, ProviderError::invalid_response("provider returned HTTP 404 Not Found"), 2, {500ms}},
      {"204", {204}, std::nullopt, 1, {}},
  };
  // Registers the route so the server can start; each case below re-scripts it with its own
  // answers.
  server.get(url_path, {Answer::status_only(200)});
  server.start();
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Answer> answers;
    // 204 answers carry no body. Every other status gets "body of N" so the success check can tell
    // which answer's text came back.
    for (int s : c.statuses) answers.push_back(Answer::text(s, s == 204 ? "" : "body of " + std::to_string(s), "text/plain"));
    server.get(url_path, answers);
    waits.clear();
    logs.clear();
    auto text = get_text(*client, server.url(url_path), {});
    if (c.error) {
      ASSERT_FALSE(text.has_value());
      EXPECT_EQ(text.error(), *c.error);
    } else {
      ASSERT_TRUE(text.has_value()) << text.error().debug();
      EXPECT_EQ(*text, c.statuses.back() == 204 ? "" : "body of 200");
    }
    // One-status cases such as "503 x3" expect three hits, so they rely on the last scripted
    // answer being served again. The counts also assume re-scripting restarts the tally.
    EXPECT_EQ(server.hits("GET", url_path), c.requests);
    EXPECT_EQ(waits, c.waits);
    // One warning is logged per retry, so the warning count always equals the number of waits.
    EXPECT_EQ(logs.messages(kHttpTarget).size(), c.waits.size());
  }
}

// Three retryable answers give two warnings. The third 503 is final and logs none. Delays are
// formatted as "500ms" and "1s".
TEST_F(LayerTest, RetryWarningsHaveTheirExactText) {
  server.get("/w", {Answer::status_only(503), Answer::status_only(429), Answer::status_only(503)});
  server.start();
  auto url = server.url("/w");
  auto text = get_text(*client, url, {{"sitekey", "SECRET"}});
  ASSERT_FALSE(text.has_value());
  // The warning embeds the user-facing message of the error kind, not its detail, so an empty
  // detail is enough to build the expected text.
  auto transport = ProviderError::transport("").message();
  auto limited = ProviderError::rate_limited().message();
  EXPECT_EQ(logs.messages(kHttpTarget),
            (std::vector<std::string>{url + ": " + transport + "; retrying in 500ms (attempt 1)",
                                      url + ": " + limited + "; retrying in 1s (attempt 2)"}));
  EXPECT_EQ(logs.all().find("SECRET"), std::string::npos);
}

TEST_F(LayerTest, RetryWarningsNameTheAddressWithoutItsLogin) {
  server.get("/w2", {Answer::status_only(503), Answer::ok("fine")});
  server.start();
  std::string base = server.base_url();  // http://127.0.0.1:<port>
  // Adds a login, a query and a fragment to the loopback address. The logged address must keep
  // only scheme, host, port and path.
  std::string with_login = "http://user:s3cret@" + base.substr(std::string("http://").size()) + "/w2?token=T0KEN#frag";
  auto text = get_text(*client, with_login, {{"sitekey", "SECRET"}});
  ASSERT_TRUE(text.has_value()) << text.error().debug();
  EXPECT_EQ(logs.messages(kHttpTarget),
            std::vector<std::string>{base + "/w2: " + ProviderError::transport("").message() +
                                     "; retrying in 500ms (attempt 1)"});
  // The login, query value, fragment and the sitekey parameter must appear nowhere in any captured
  // log line.
  for (auto secret : {"s3cret", "user", "T0KEN", "SECRET", "frag"}) EXPECT_EQ(logs.all().find(secret), std::string::npos) << secret;
}

// Without the hook the two real sleeps total 1500 ms; 1400 ms allows for timer slack.
TEST_F(LayerTest, RealWaitsTakeAboutOneAndAHalfSeconds) {
  set_retry_sleeper(nullptr);
  server.get("/busy", {Answer::status_only(503)});
  server.start();
  auto started = std::chrono::steady_clock::now();
  auto text = get_text(*client, server.url("/busy"), {});
  auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(text.has_value());
  EXPECT_GE(elapsed, 1400ms);
}

// The classifier is asked only about non-retryable error answers. The retried 503 never reaches
// it. The 404 body is over the cap, so the classifier gets an empty body and the status rule still
// decides.
TEST_F(LayerTest, ClassifierSeesStatusAndBodyOfFinalAnswersOnly) {
  server.get("/c", {Answer::text(403, "{\"status\":\"PERMISSION_DENIED\"}")});
  server.get("/big404", {Answer::sized(kBodyCap + 1, 404)});
  server.get("/busy", {Answer::text(503, "busy")});
  server.start();
  std::vector<std::pair<int, std::string>> asked;
  Classifier classify = [&](int status, std::string_view body) -> std::optional<ProviderError> {
    asked.emplace_back(status, std::string(body));
    // Turning a 403 into plan_required shows a classifier's answer takes precedence over the
    // default unauthorized mapping.
    if (body.find("PERMISSION_DENIED") != std::string_view::npos) return ProviderError::plan_required("upgrade");
    return std::nullopt;
  };
  auto denied = get_json_text_classified(*client, server.url("/c"), {}, {}, classify);
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error(), ProviderError::plan_required("upgrade"));
  EXPECT_EQ(server.hits("GET", "/c"), 1);

  auto big = get_json_text_classified(*client, server.url("/big404"), {}, {}, classify);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error(), ProviderError::invalid_response("provider returned HTTP 404 Not Found"));

  auto busy = get_json_text_classified(*client, server.url("/busy"), {}, {}, classify);
  ASSERT_FALSE(busy.has_value());

  EXPECT_EQ(asked, (std::vector<std::pair<int, std::string>>{{403, "{\"status\":\"PERMISSION_DENIED\"}"}, {404, ""}}));
}

// Nothing listens on the port, so every attempt fails at connect, is retried with the usual waits,
// and logs one traits line per attempt: three in all.
TEST_F(LayerTest, RefusedConnectionKeepsTheQueryOutOfLogAndDetail) {
  int port = testing::refused_port();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/stats/4";
  auto text = get_text(*client, url, {{"site_id", "123"}, {"sitekey", "TOPSECRETKEY"}, {"password", "hunter2 x"}});
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().kind, Kind::Transport);
  EXPECT_EQ(text.error().message(), "Could not reach the provider. Check your internet connection, then refresh again.");
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{500ms, 1000ms}));
  auto traits = logs.messages(kTraitsTarget);
  ASSERT_EQ(traits.size(), 3u);
  EXPECT_EQ(traits[0], "provider request failed: " + text.error().text);
  // Neither the log nor the error detail may contain query values, parameter names, or even the
  // "?" that would start a query.
  for (auto secret : {"TOPSECRETKEY", "hunter2", "sitekey", "site_id", "?"}) {
    EXPECT_EQ(logs.all().find(secret), std::string::npos) << secret;
    EXPECT_EQ(text.error().text.find(secret), std::string::npos) << secret;
  }
  // The detail carries no part of the address at all.
  EXPECT_EQ(text.error().text.find(std::to_string(port)), std::string::npos);
}

// A header value and a query value must both stay out of the log after the failed attempts.
TEST_F(LayerTest, HeaderValuesStayOutOfTheLog) {
  int port = testing::refused_port();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/v1/stats/realtime/visitors";
  auto text = get_text_with_headers(*client, url, {{"Authorization", "Bearer APIKEY-777"}}, {{"site_id", "a.com"}});
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(logs.all().find("APIKEY-777"), std::string::npos);
  EXPECT_EQ(logs.all().find("a.com"), std::string::npos);
}

// Each attempt stalls for 2 s against a 150 ms budget, so all three attempts time out and the
// final error is the timeout transport error.
TEST_F(LayerTest, TimeoutBecomesTransportAndIsRetried) {
  auto quick = make_client(150ms);
  server.get("/slow", {Answer::stalled(2000ms)});
  server.start();
  auto text = get_text(*quick, server.url("/slow"), {});
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), ProviderError::transport("the request timed out"));
  EXPECT_EQ(server.hits("GET", "/slow"), 3);
  auto traits = logs.messages(kTraitsTarget);
  ASSERT_EQ(traits.size(), 3u);
  EXPECT_TRUE(traits[0].starts_with("provider request failed: ")) << traits[0];
  // Lets the stalled handlers finish so the server can shut down.
  server.release();
}

// Headers of a 200 arrive, then the body stalls past 300 ms. A timeout after a successful status
// is final, so only one request is made.
TEST_F(LayerTest, BodyTimeoutOfASuccessfulAnswerIsNotRetried) {
  auto quick = make_client(300ms);
  server.get("/trickle", {Answer::stalled_body("{\"a\":", 2000ms)});
  server.start();
  auto text = get_text(*quick, server.url("/trickle"), {});
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), ProviderError::transport("the request timed out"));
  EXPECT_EQ(server.hits("GET", "/trickle"), 1);
  server.release();
}

// ---- Requests of the four functions -------------------------------------------

TEST_F(LayerTest, PostJsonSendsCompactBodyHeadersAndDecodes) {
  // The server's answer is decoded through the reader. The sent body and headers are checked
  // afterwards.
  server.post("/api/v2/query", {Answer::ok(R"({"results":[1,2]})")});
  server.start();
  Json body = Json::object();
  body["site_id"] = "a.com";
  body["metrics"] = {"visitors", "pageviews"};
  Reader<std::size_t> reader = [](const Json& j) -> std::expected<std::size_t, std::string> {
    return j.at("results").size();
  };
  auto n = post_json_classified<std::size_t>(*client, server.url("/api/v2/query"),
                                             {{"Authorization", "Bearer k"}, {"X-Two", "2"}}, body,
                                             no_classifier(), reader);
  ASSERT_TRUE(n.has_value()) << n.error().debug();
  EXPECT_EQ(*n, 2u);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  // Compact output with keys in insertion order: site_id before metrics, not sorted.
  EXPECT_EQ(seen[0].body, R"({"site_id":"a.com","metrics":["visitors","pageviews"]})");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer k");
  // A POST carries its data only in the body, never in the query.
  EXPECT_EQ(seen[0].raw_query, "");
}

TEST_F(LayerTest, GetJsonSendsHeadersAndQuery) {
  server.get("/list", {Answer::ok(R"({"n":3})")});
  server.start();
  Reader<int> reader = [](const Json& j) -> std::expected<int, std::string> { return j.at("n").get<int>(); };
  auto n = get_json_classified<int>(*client, server.url("/list"), {{"Authorization", "Bearer t"}},
                                    {{"pageSize", "200"}, {"q", "a b"}}, no_classifier(), reader);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 3);
  auto seen = server.requests();
  // Pairs keep their order and are form-encoded, so the space in "a b" becomes "+".
  EXPECT_EQ(seen[0].raw_query, "pageSize=200&q=a+b");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer t");
}

// ---- Decoding ------------------------------------------------------------------

// An answer may hold a token or a key: a decode failure gives the position
// (in the reader's message) and the size, never the answer's bytes.
TEST_F(LayerTest, DecodeFailureGivesThePositionAndTheSizeNotTheBody) {
  struct Case {
    std::string body;
    std::string detail;
  };
  // Each detail is the library's error text plus the body size. The library's quote of the input
  // is left out, so no part of the body shows.
  const Case cases[] = {
      {std::string(100, 'x') + std::string(200, 'y'),
       "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - "
       "invalid literal (body of 300 bytes not shown)"},
      {R"({"token":"tok-SECRET-1", oops})",
       "[json.exception.parse_error.101] parse error at line 1, column 26: syntax error while parsing object key - "
       "invalid literal (body of 30 bytes not shown)"},
      {R"({"n":1e99999,"token":"tok-SECRET-2"})",
       "[json.exception.out_of_range.406] number overflow (body of 36 bytes not shown)"},
      {R"("tok-SECRET-3)",
       "[json.exception.parse_error.101] parse error at line 1, column 14: syntax error while parsing value - "
       "invalid string: missing closing quote (body of 13 bytes not shown)"},
  };
  // A fresh capture per case lets each iteration expect exactly one decode line.
  for (const auto& c : cases) {
    LogCapture log;
    auto value = deserialize_json(c.body);
    ASSERT_FALSE(value.has_value()) << c.body;
    EXPECT_EQ(value.error(), ProviderError::invalid_response(c.detail)) << c.body;
    EXPECT_EQ(log.messages(kHttpTarget), std::vector<std::string>{"could not read a provider response: " + c.detail});
    EXPECT_EQ(log.all().find("SECRET"), std::string::npos) << log.all();
    // The 100 'x' bytes must not leak, confirming no excerpt of the body is added.
    EXPECT_EQ(log.all().find("xxx"), std::string::npos) << log.all();
  }
}

// The size counts bytes, not characters. The 100 é add 200 bytes, so the body is 282 bytes though
// only 182 characters.
TEST_F(LayerTest, ARecordThatDoesNotFitGivesTheSizeNotTheBody) {
  std::string body = R"({"access":"tok-SECRET","pad":")" + std::string(50, ' ');
  for (int i = 0; i < 100; ++i) body += "é";
  body += R"("})";
  Reader<int> reader = [](const Json&) -> std::expected<int, std::string> {
    return std::unexpected(std::string("missing field `results`"));
  };
  auto r = deserialize<int>(body, reader);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "missing field `results` (body of " + std::to_string(body.size()) + " bytes not shown)");
  EXPECT_EQ(logs.all().find("SECRET"), std::string::npos);
}

// A reader can fail by returning an error or by throwing. Both must come back as InvalidResponse
// rather than escaping.
TEST_F(LayerTest, ReaderErrorsAndLibraryExceptionsBecomeDecodeFailures) {
  Reader<int> strict = [](const Json& j) -> std::expected<int, std::string> {
    if (!j.contains("results")) return std::unexpected(std::string("missing field `results`"));
    // at(5) on an empty list throws; the decode step must catch it.
    return j.at("results").at(5).get<int>();  // throws on a short list
  };
  auto missing = deserialize<int>(R"({"other":1})", strict);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), ProviderError::invalid_response("missing field `results` (body of 11 bytes not shown)"));
  auto thrown = deserialize<int>(R"({"results":[]})", strict);
  ASSERT_FALSE(thrown.has_value());
  EXPECT_EQ(thrown.error().kind, Kind::InvalidResponse);
}

// With Excerpt::Omit even the size is withheld. The detail says only that the body may carry
// credentials, and the parse message must not echo input such as "oops".
TEST_F(LayerTest, CredentialAnswersAreNeverQuoted) {
  std::string body = R"({"access_token": "tok-SECRET", oops})";
  auto value = deserialize_json(body, Excerpt::Omit);
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().text.find("SECRET"), std::string::npos) << value.error().text;
  EXPECT_EQ(value.error().text.find("oops"), std::string::npos) << value.error().text;
  EXPECT_EQ(logs.all().find("SECRET"), std::string::npos);

  Reader<int> reader = [](const Json&) -> std::expected<int, std::string> {
    return std::unexpected(std::string("missing field `token`"));
  };
  auto r = deserialize<int>(R"({"refresh":"tok-SECRET"})", reader, Excerpt::Omit);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "missing field `token` (body not shown: it may carry credentials)");
  EXPECT_EQ(logs.all().find("SECRET"), std::string::npos);
}

// Parsed documents must dump identically to the library's own parse, including an unsigned 64-bit
// maximum and escaped characters.
TEST(ParseJson, AgreesWithTheLibraryParser) {
  const std::string docs[] = {
      R"({"b":1,"a":[1,2.5,-3,"x",null,true,{"z":{}}],"c":{"d":[[]],"e":"é\u00e9"},"u":18446744073709551615})",
      R"([{"k":1,"k":2,"j":0}])",  // a repeated key keeps its first place and its last value
      R"("text")", "  42  ", "[]",
  };
  for (auto& d : docs) {
    auto mine = parse_json(d);
    ASSERT_TRUE(mine.has_value()) << d;
    EXPECT_EQ(mine->dump(), Json::parse(d).dump()) << d;
  }
  // For bad input the error must equal the library's message with its input quote removed. "last
  // read" marks that quote, so its absence is checked too.
  for (std::string bad : {"{", "[1,]", "{\"a\" 1}", "", "1 2"}) {
    auto mine = parse_json(bad);
    ASSERT_FALSE(mine.has_value()) << bad;
    std::string theirs;
    try {
      (void)Json::parse(bad);
    } catch (const std::exception& e) {
      theirs = e.what();
    }
    // The library's text, without the input it quotes.
    EXPECT_EQ(mine.error(), models::without_input_quote(theirs));
    EXPECT_EQ(mine.error().find("last read"), std::string::npos) << mine.error();
  }
}

// Checks every depth case, in plain nesting and inside an object member, under both repeated-key
// modes.
TEST(ParseJson, NestingUpToTheLimitReadsAndDeeperIsRefused) {
  for (std::size_t depth : testing::kDepthCases) {
    for (std::string text : {testing::nested(depth), testing::nested_in("{\"a\":", 1, "}", depth)}) {
      for (auto repeated : {RepeatedKeys::LastWins, RepeatedKeys::Mark}) {
        auto v = parse_json(text, repeated);
        if (testing::within_limit(depth)) {
          ASSERT_TRUE(v.has_value()) << depth << ": " << v.error();
          // Past the limit, copying a deep value could exhaust the stack. Within it a full copy
          // must work and compare equal.
          Json copy = *v;  // a copy recurses per level: fine within the limit
          EXPECT_EQ(copy, *v);
        } else {
          ASSERT_FALSE(v.has_value()) << depth;
          EXPECT_EQ(v.error(), "the JSON value nests deeper than 512 levels");
        }
      }
      // deserialize_json must accept and refuse at the same depths as parse_json. On refusal it
      // appends the byte size of the text.
      auto decoded = deserialize_json(text);
      EXPECT_EQ(decoded.has_value(), testing::within_limit(depth)) << depth;
      if (!decoded) {
        EXPECT_EQ(decoded.error(), ProviderError::invalid_response("the JSON value nests deeper than 512 levels "
                                                                   "(body of " + std::to_string(text.size()) +
                                                                   " bytes not shown)"));
      }
    }
  }
}

// The first value stays under "a". The last repeat, 4, goes under the marked key. The middle 3 is
// overwritten, so three keys remain.
TEST(ParseJson, MarksRepeatedKeysWhenAsked) {
  auto v = parse_json(R"({"a":1,"b":2,"a":3,"a":4})", RepeatedKeys::Mark);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->at("a"), 1);
  EXPECT_EQ(v->at(std::string(kRepeatedKeyMark) + "a"), 4);
  EXPECT_EQ(v->size(), 3u);
}

TEST(ParseJson, ObjectsWithVeryManyKeysParse) {
  // The library's parser is quadratic in the keys of one object: this took
  // about ten seconds there.
  std::string text = "{";
  const int n = 100000;
  // Builds one flat object of 100000 numbered keys.
  for (int i = 0; i < n; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  text += "}";
  auto v = parse_json(text);
  ASSERT_TRUE(v.has_value());
  ASSERT_EQ(v->size(), static_cast<std::size_t>(n));
  // Key order is kept: the first key read stays first.
  EXPECT_EQ(v->begin().key(), "k0");
  EXPECT_EQ(v->at("k99999"), 99999);
}

// ---- One attempt for the token exchange -------------------------------------------

TEST_F(LayerTest, SendOnceMakesOneAttemptAndReadsTheWholeBody) {
  server.post("/token", {Answer::text(400, R"({"error":"invalid_grant"})")});
  server.start();
  Request req;
  req.method = Request::Method::Post;
  req.url = server.url("/token");
  // form_urlencode percent-encodes "/" as %2F, as the received body shows.
  req.body = form_urlencode(Pairs{{"grant_type", "authorization_code"}, {"code", "a/b"}});
  req.content_type = "application/x-www-form-urlencoded";
  auto answer = send_once(*client, req);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 400);
  EXPECT_EQ(answer->body, R"({"error":"invalid_grant"})");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, "grant_type=authorization_code&code=a%2Fb");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // No wait was recorded, so there was no retry after the 400.
  EXPECT_TRUE(waits.empty());
}

}  // namespace
}  // namespace glimmerdash::providers::http
