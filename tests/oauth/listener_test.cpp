// The loopback listener over real sockets: the three answers byte for byte,
// waiting versus failing, the read limit, the line limit, the wait's limit and
// its cancellation.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "browser.hpp"
#include "oauth/listener.hpp"
#include "support/log_capture.hpp"

namespace glimmerdash::oauth {
namespace {

using glimmerdash::testing::Connection;
using glimmerdash::testing::LogCapture;
using glimmerdash::testing::browser_get;
using glimmerdash::testing::port_of;
using namespace std::chrono_literals;

constexpr const char* kState = "S7ate-Value_123";

std::string reply_bytes(std::string_view status, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

struct Waiting {
  BoundListener bound;
  std::future<std::expected<std::string, OauthError>> result;
  int port() const { return port_of(bound.redirect_uri); }
};

// A listener with wait_for_code running on another thread.
std::unique_ptr<Waiting> wait_in_background(WaitLimits limits = {1000ms, 300000ms}) {
  auto bound = bind_loopback();
  EXPECT_TRUE(bound);
  auto w = std::make_unique<Waiting>(Waiting{std::move(*bound), {}});
  w->result = std::async(std::launch::async, [w = w.get(), limits] { return wait_for_code(w->bound.listener, kState, limits); });
  return w;
}

TEST(Pages, BytesAndLengths) {
  const std::string head =
      "<!doctype html><meta charset=utf-8><title>Glimmerdash</title><body "
      "style=\"font:16px system-ui;padding:3rem;text-align:center\">";
  EXPECT_EQ(waiting_page(), head + "<p>Glimmerdash is waiting for a sign-in response.</p>");
  EXPECT_EQ(connected_page(), head + "<h1>You're connected</h1><p>You can close this tab and go back to Glimmerdash.</p>");
  EXPECT_EQ(failed_page(), head + "<h1>Sign-in failed</h1><p>Go back to Glimmerdash to see what happened.</p>");
  EXPECT_EQ(waiting_page().size(), 179u);
  EXPECT_EQ(connected_page().size(), 208u);
  EXPECT_EQ(failed_page().size(), 200u);
}

TEST(Listener, BindsLoopbackWithASystemPort) {
  auto a = bind_loopback();
  auto b = bind_loopback();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->redirect_uri.starts_with("http://127.0.0.1:"));
  EXPECT_EQ(a->redirect_uri, "http://127.0.0.1:" + std::to_string(a->listener.port()));
  EXPECT_NE(a->listener.port(), b->listener.port());
  EXPECT_GT(a->listener.port(), 0);
}

TEST(Listener, FaviconWaitsThenTheCodeConnects) {
  auto w = wait_in_background();
  EXPECT_EQ(browser_get(w->port(), "/favicon.ico"), reply_bytes("400 Bad Request", waiting_page()));
  EXPECT_EQ(browser_get(w->port(), "/"), reply_bytes("400 Bad Request", waiting_page()));
  EXPECT_EQ(w->result.wait_for(0ms), std::future_status::timeout) << "the wait goes on";
  EXPECT_EQ(browser_get(w->port(), std::string("/?code=abc&state=") + kState + "&scope=x"),
            reply_bytes("200 OK", connected_page()));
  auto r = w->result.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "abc");
}

TEST(Listener, FailedPagesEndTheWait) {
  struct Case {
    std::string target;
    OauthError expected;
  };
  const std::vector<Case> cases = {
      {"/?code=abc", OauthError::state_mismatch()},
      {"/?code=abc&state=s7ate-Value_123", OauthError::state_mismatch()},
      {"/?state=" + std::string(kState) + "&code=abc&state=other", OauthError::state_mismatch()},
      {"/?error=access_denied", OauthError::refused(declined_text())},
      {"/?error=access_denied&state=wrong", OauthError::refused(declined_text())},
      {"/?error=server_error&error_description=try+later", OauthError::refused(refused_text())},
  };
  for (const auto& c : cases) {
    auto w = wait_in_background();
    EXPECT_EQ(browser_get(w->port(), c.target), reply_bytes("400 Bad Request", failed_page())) << c.target;
    auto r = w->result.get();
    ASSERT_FALSE(r) << c.target;
    EXPECT_EQ(r.error(), c.expected) << c.target;
  }
}

TEST(RequestLine, Table) {
  using R = RedirectResult;
  auto code = [](std::string c) { return R(std::expected<std::string, OauthError>(std::move(c))); };
  auto err = [](OauthError e) { return R(std::expected<std::string, OauthError>(std::unexpected(std::move(e)))); };
  const std::string st = std::string("&state=") + kState;
  const std::vector<std::pair<std::string, R>> cases = {
      {"GET /?code=abc" + st + " HTTP/1.1\r\n", code("abc")},
      {"GET /?code=one&code=two" + st + " HTTP/1.1\r\n", code("two")},
      {"GET /?code=" + st + " HTTP/1.1\r\n", code("")},
      {"GET /?code=a%2Fb+c" + st + " HTTP/1.1\r\n", code("a/b c")},
      {"GET /callback/anything?code=x" + st + "\r\n", code("x")},
      {"POST ?code=x" + st + " HTTP/1.1", code("x")},
      {"GET\r\n", std::nullopt},
      {"", std::nullopt},
      {"GET /favicon.ico HTTP/1.1\r\n", std::nullopt},
      {"GET /?state=" + std::string(kState) + " HTTP/1.1\r\n", std::nullopt},
      {"GET :99999/?code=x" + st + " HTTP/1.1\r\n", std::nullopt},
      {"GET @/?code=x" + st + " HTTP/1.1\r\n", std::nullopt},
      {"GET /?code=x&state=" + std::string(kState) + "%20 HTTP/1.1\r\n", err(OauthError::state_mismatch())},
      {"GET /?error=access_denied&code=x" + st + " HTTP/1.1\r\n", err(OauthError::refused(declined_text()))},
      {"GET /?error=ACCESS_DENIED HTTP/1.1\r\n", err(OauthError::refused(refused_text()))},
      // Every Unicode white space separates the pieces, not only ASCII blanks.
      {"GET /?code=a\xC2\xA0" "b" + st + " HTTP/1.1\r\n", err(OauthError::state_mismatch())},
      {"GET\xE3\x80\x80/?code=c" + st + " HTTP/1.1\r\n", code("c")},
      {"GET\xE2\x80\xA8/?code=d" + st + "\xC2\x85HTTP/1.1", code("d")},
      {"GET /?code=\xE2\x80\x8B" + st + " HTTP/1.1", code("\xE2\x80\x8B")},  // a zero-width space is no white space
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(parse_request_line(line, kState), expected) << line;
}

TEST(RequestLine, ConsentErrorsReachTheLogEscapedOnOneLine) {
  LogCapture logs;
  parse_request_line("GET /?error=bad%0Aforged+line&error_description=a+b%2Bc%0D%0Ainjected HTTP/1.1", kState);
  parse_request_line("GET /?error=access_denied HTTP/1.1", kState);
  auto lines = logs.messages(kLogTarget);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "the consent screen returned an error: bad\\nforged line (a b c\\r\\ninjected)");
  EXPECT_EQ(lines[1], "the consent screen returned an error: access_denied (no description)");
  for (const auto& l : lines) EXPECT_EQ(l.find('\n'), std::string::npos);
}

TEST(Listener, SilentAndClosingConnectionsAreDroppedWithoutReply) {
  auto w = wait_in_background({200ms, 300000ms});
  Connection silent(w->port());
  ASSERT_TRUE(silent.connected());
  Connection closing(w->port());
  closing.close();
  // The silent one is dropped after the read limit, with no reply.
  EXPECT_EQ(silent.read_all(3s), "");
  Connection garbage(w->port());
  garbage.send("GET /?code=\xff\xfe HTTP/1.1\r\n");
  EXPECT_EQ(garbage.read_all(3s), "") << "bytes that are not UTF-8 get no answer";
  EXPECT_EQ(browser_get(w->port(), std::string("/?code=late&state=") + kState), reply_bytes("200 OK", connected_page()));
  EXPECT_EQ(w->result.get().value_or("?"), "late");
}

std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                std::filesystem::directory_iterator{}));
}

TEST(Listener, IdleConnectionsDoNotHoldUpTheRedirect) {
  const std::size_t fds_before = open_descriptors();
  {
    // The product's read limit: served one after another, two idle
    // pre-connections would hold the redirect for 20 s.
    auto w = wait_in_background({10000ms, 300000ms});
    Connection idle1(w->port()), idle2(w->port());
    ASSERT_TRUE(idle1.connected() && idle2.connected());
    Connection partial(w->port());
    partial.send("GET /favicon.ico HT");  // half a request line, then silence
    std::this_thread::sleep_for(100ms);   // all three are taken in before the browser comes back
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(browser_get(w->port(), "/favicon.ico"), reply_bytes("400 Bad Request", waiting_page()))
        << "each connection gets its own answer";
    EXPECT_EQ(browser_get(w->port(), std::string("/?code=fast&state=") + kState),
              reply_bytes("200 OK", connected_page()));
    ASSERT_EQ(w->result.wait_for(3s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(w->result.get().value_or("?"), "fast");
    // The wait is over: the connections still open are dropped without a reply.
    for (Connection* c : {&idle1, &idle2, &partial}) {
      auto t = std::chrono::steady_clock::now();
      EXPECT_EQ(c->read_all(5s), "");
      EXPECT_LT(std::chrono::steady_clock::now() - t, 1s) << "closed at once, not left open";
    }
  }
  EXPECT_EQ(open_descriptors(), fds_before) << "no socket outlives the wait";
}

TEST(Listener, ConnectionsBeyondTheBoundWaitTheirTurn) {
  auto w = wait_in_background({500ms, 300000ms});
  std::vector<std::unique_ptr<Connection>> idle;
  for (std::size_t i = 0; i < kMaxOpenConnections; ++i) idle.push_back(std::make_unique<Connection>(w->port()));
  std::this_thread::sleep_for(100ms);
  // Queued in the listener until the idle ones reach their read limit.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(browser_get(w->port(), std::string("/?code=queued&state=") + kState),
            reply_bytes("200 OK", connected_page()));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms) << "no more than the bound are read at once";
  EXPECT_EQ(w->result.get().value_or("?"), "queued");
  for (auto& c : idle) EXPECT_EQ(c->read_all(2s), "");
}

TEST(Listener, ALineCutShortByTheCloseIsUsed) {
  auto w = wait_in_background();
  Connection c(w->port());
  c.send(std::string("GET /?code=partial&state=") + kState);
  c.close();
  EXPECT_EQ(w->result.get().value_or("?"), "partial");
}

TEST(Listener, OversizeLineIsCutAt8192Bytes) {
  auto w = wait_in_background();
  const std::string prefix = std::string("GET /?state=") + kState + "&code=";
  Connection c(w->port());
  c.send(prefix + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(c.read_all(), reply_bytes("200 OK", connected_page()));
  auto r = w->result.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), kMaxRequestLine - prefix.size());
}

TEST(Wait, TimesOutAtTheLimit) {
  auto bound = bind_loopback();
  ASSERT_TRUE(bound);
  auto cancel = std::make_shared<runtime::Notify>();
  auto start = std::chrono::steady_clock::now();
  auto r = wait_for_redirect(bound->listener, kState, cancel, {1000ms, 300ms});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), OauthError::timed_out());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST(Wait, LimitAlsoCutsASilentConnection) {
  auto bound = bind_loopback();
  ASSERT_TRUE(bound);
  Connection silent(port_of(bound->redirect_uri));
  auto r = wait_for_redirect(bound->listener, kState, std::make_shared<runtime::Notify>(), {10000ms, 300ms});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), OauthError::timed_out());
  EXPECT_EQ(silent.read_all(1s), "") << "an unfinished connection is dropped without reply";
}

TEST(Wait, CancelBeforeTheWaitWinsOverAReadyRedirect) {
  auto bound = bind_loopback();
  ASSERT_TRUE(bound);
  auto cancel = std::make_shared<runtime::Notify>();
  Connection ready(port_of(bound->redirect_uri));
  ready.send(std::string("GET /?code=abc&state=") + kState + " HTTP/1.1\r\n\r\n");
  cancel->notify_one();
  auto r = wait_for_redirect(bound->listener, kState, cancel, {1000ms, 5000ms});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), OauthError::cancelled());
}

TEST(Wait, CancelDuringTheWaitAndDuringARead) {
  for (bool during_read : {false, true}) {
    auto bound = bind_loopback();
    ASSERT_TRUE(bound);
    auto cancel = std::make_shared<runtime::Notify>();
    std::optional<Connection> silent;
    if (during_read) silent.emplace(port_of(bound->redirect_uri));
    std::thread canceller([cancel] {
      std::this_thread::sleep_for(100ms);
      cancel->notify_one();
    });
    auto start = std::chrono::steady_clock::now();
    auto r = wait_for_redirect(bound->listener, kState, cancel, {10000ms, 60000ms});
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), OauthError::cancelled());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "cancel does not wait for the read limit";
  }
}

TEST(Wait, RedirectAnswersTheCode) {
  auto bound = bind_loopback();
  ASSERT_TRUE(bound);
  auto cancel = std::make_shared<runtime::Notify>();
  std::thread browser([port = port_of(bound->redirect_uri)] {
    browser_get(port, "/favicon.ico");
    browser_get(port, std::string("/?code=4%2F0Ab&state=") + kState);
  });
  auto r = wait_for_redirect(bound->listener, kState, cancel, {1000ms, 10000ms});
  browser.join();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "4/0Ab");
}

}  // namespace
}  // namespace glimmerdash::oauth
