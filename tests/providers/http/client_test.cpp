// The shared client over real HTTP on loopback.
#include "providers/http/client.hpp"

#include <gtest/gtest.h>

#include "support/scripted_server.hpp"

namespace glimmerdash::providers::http {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::ScriptedServer;

// Sets only the total timeout, five seconds unless a test passes a shorter one to provoke a
// timeout.
std::shared_ptr<HttpClient> make_client(std::chrono::milliseconds timeout = 5000ms) {
  ClientConfig config;
  config.total_timeout = timeout;
  auto client = HttpClient::create(config);
  EXPECT_TRUE(client.has_value());
  return *client;
}

// An empty chunk marks the end of the body; on an error the failure is recorded and the text read
// so far is returned.
std::string read_all(Response& r) {
  std::string out;
  for (;;) {
    auto chunk = r.next_chunk();
    EXPECT_TRUE(chunk.has_value()) << chunk.error().text;
    if (!chunk || chunk->empty()) return out;
    out += *chunk;
  }
}

TEST(FormUrlencode, FollowsTheFormSerializer) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"abcXYZ019", "abcXYZ019"},
      {"*-._", "*-._"},
      {"a b", "a+b"},
      {"~!'()", "%7E%21%27%28%29"},
      {"=&+%/?#", "%3D%26%2B%25%2F%3F%23"},
      {"é", "%C3%A9"},
      {std::string("\x00\xff", 2), "%00%FF"},
  };
  for (auto& c : cases) EXPECT_EQ(form_urlencode(c.in), c.out) << c.in;
  // Name and value are each encoded and joined by = and &; an empty value stays as "x=", and no
  // pairs give an empty string.
  EXPECT_EQ(form_urlencode(Pairs{{"site key", "a&b"}, {"x", ""}, {"urls[0]", "method=A,B"}}),
            "site+key=a%26b&x=&urls%5B0%5D=method%3DA%2CB");
  EXPECT_EQ(form_urlencode(Pairs{}), "");
}

TEST(FormUrlencode, DecodesPlusAndEscapesAndKeepsBrokenEscapes) {
  // + becomes a space, and escapes in lower-case hex are accepted.
  EXPECT_EQ(percent_decode_form("a+b%3D%c3%a9"), "a b=é");
  EXPECT_EQ(percent_decode_form("100%"), "100%");
  // A % without two hex digits after it is kept as written rather than refused.
  EXPECT_EQ(percent_decode_form("%zz%4"), "%zz%4");
  std::string all;
  // A round trip over all 256 byte values shows decoding undoes encoding.
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_EQ(percent_decode_form(form_urlencode(all)), all);
}

TEST(HttpClient, RefusesANonPositiveTimeout) {
  ClientConfig config;
  config.total_timeout = 0ms;
  EXPECT_FALSE(HttpClient::create(config).has_value());
}

// Answers one request on 127.0.0.1 and keeps its head exactly as it arrived.
class RawHeadServer {
 public:
  // Port 0 from the zeroed address lets the kernel pick a free port, which getsockname reads back;
  // the thread then answers a single connection.
  RawHeadServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 1);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::string got;
      char buf[4096];
      // Reads only up to the blank line that ends the head; a request body is not waited for.
      while (got.find("\r\n\r\n") == std::string::npos) {
        auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
      }
      {
        // The test thread reads head_ through head(), so the write is guarded by the same mutex.
        std::lock_guard lock(mutex_);
        head_ = got;
      }
      std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
      ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(fd);
    });
  }
  // Shutting the listener down makes a pending accept fail, so the thread returns and join cannot
  // hang when no request came.
  ~RawHeadServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // The head is stored before the answer is sent, so once send has returned the head is in place;
  // before any request it is empty.
  std::string head() {
    std::lock_guard lock(mutex_);
    return head_;
  }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::string head_;
};

class ClientTest : public ::testing::Test {
 protected:
  // Each test gets its own scripted server and sets its routes before start().
  ScriptedServer server;
};

// The query keeps its order and its repeated name; response headers are looked up without regard
// to case.
TEST_F(ClientTest, SendsUserAgentHeadersInOrderAndTheQueryInOrder) {
  server.get("/stats", {Answer::ok("{}").with_header("X-Extra", "yes")});
  server.start();
  Request req;
  req.url = server.url("/stats");
  req.headers = {{"Authorization", "Bearer k"}, {"X-Second", "2"}};
  req.query = {{"z", "last first"}, {"a", "é&"}, {"z", "again"}};
  auto r = make_client()->send(req);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ((*r)->status(), 200);
  EXPECT_EQ((*r)->content_length(), 2u);
  EXPECT_EQ((*r)->header("x-extra"), "yes");
  EXPECT_EQ((*r)->header("X-Missing"), std::nullopt);
  EXPECT_EQ(read_all(**r), "{}");

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  // On the wire a space in a value is +, é is %C3%A9 and & is escaped.
  EXPECT_EQ(seen[0].raw_query, "z=last+first&a=%C3%A9%26&z=again");
  EXPECT_EQ(seen[0].query, (Pairs{{"z", "last first"}, {"a", "é&"}, {"z", "again"}}));
  // The client adds its own User-Agent beside the caller's headers.
  EXPECT_EQ(seen[0].header("User-Agent"), "Glimmerdash/3.0.1");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer k");
  EXPECT_EQ(seen[0].header("X-Second"), "2");
}

// CR, LF, NUL or DEL in a value, and a name with a space or an empty name, are refused before
// anything is sent.
TEST_F(ClientTest, HeadersWithControlCharactersAreRefusedAndEmptyOnesSent) {
  server.get("/h", {Answer::ok("{}")});
  server.start();
  auto client = make_client();
  struct Case {
    std::string name, value;
  } refused[] = {
      {"Authorization", "Bearer key\r\nX-Injected: 1"},
      {"Authorization", "Bearer key\nX-Injected: 1"},
      {"Authorization", std::string("Bearer key\0rest", 15)},
      {"Authorization", "Bearer \x7f"},
      {"Bad Name", "v"},
      {"", "v"},
  };
  for (auto& c : refused) {
    Request req;
    req.url = server.url("/h");
    req.headers = {{c.name, c.value}};
    auto r = client->send(req);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind, ClientError::Kind::Other);
    // The error text leaves out the refused value, so "key" never appears in it.
    EXPECT_EQ(r.error().text.find("key"), std::string::npos) << r.error().text;
  }
  // None of the refused requests reached the server.
  EXPECT_TRUE(server.requests().empty());

  // A tab and bytes above ASCII are allowed; an empty value is still sent
  // (read off the wire: the test server drops empty headers itself).
  RawHeadServer raw;
  Request req;
  req.url = raw.url("/h");
  req.headers = {{"X-Tab", "a\tb"}, {"X-Empty", ""}, {"X-Bytes", "caf\xC3\xA9"}};
  auto r = client->send(req);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  std::string head = raw.head();
  EXPECT_NE(head.find("\r\nX-Tab: a\tb\r\n"), std::string::npos) << head;
  // An empty value goes out as "X-Empty:" with nothing after the colon.
  EXPECT_NE(head.find("\r\nX-Empty:\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nX-Bytes: caf\xC3\xA9\r\n"), std::string::npos) << head;
}

// Headers keep the caller's order and are not sorted by name.
TEST(HttpClientWire, CallerHeadersGoOutInListOrder) {
  RawHeadServer raw;
  Request req;
  req.url = raw.url("/order");
  req.headers = {{"Z-First", "1"}, {"A-Second", "2"}, {"M-Third", "3"}};
  auto r = make_client()->send(req);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  std::string head = raw.head();
  auto z = head.find("\r\nZ-First: 1\r\n"), a = head.find("\r\nA-Second: 2\r\n"), m = head.find("\r\nM-Third: 3\r\n");
  ASSERT_NE(z, std::string::npos) << head;
  ASSERT_NE(a, std::string::npos) << head;
  ASSERT_NE(m, std::string::npos) << head;
  EXPECT_LT(z, a);
  EXPECT_LT(a, m);
}

TEST_F(ClientTest, PostsTheBodyAsIsWithItsContentType) {
  server.post("/api", {Answer::text(201, "made")});
  server.start();
  Request req;
  req.method = Request::Method::Post;
  req.url = server.url("/api");
  std::string big(5000, 'x');  // large enough that a 100-continue would be asked for
  req.body = "{\"a\":1," + big + "}";
  req.content_type = "application/json";
  auto r = make_client()->send(req);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ((*r)->status(), 201);
  EXPECT_EQ(read_all(**r), "made");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, *req.body);
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  // An empty Expect header means no 100-continue was asked for, so the body went without waiting
  // for an interim answer.
  EXPECT_EQ(seen[0].header("Expect"), "");
}

// A chunked answer declares no length, so content_length is nullopt while every byte still
// arrives.
TEST_F(ClientTest, ChunkedBodyHasNoDeclaredLengthAndArrivesWhole) {
  server.get("/big", {Answer::chunked(3 * 1024 * 1024 + 17, 50000)});
  server.start();
  Request req;
  req.url = server.url("/big");
  auto r = make_client()->send(req);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)->content_length(), std::nullopt);
  std::size_t total = 0, largest = 0;
  for (;;) {
    auto chunk = (*r)->next_chunk();
    ASSERT_TRUE(chunk.has_value());
    if (chunk->empty()) break;
    total += chunk->size();
    largest = std::max(largest, chunk->size());
  }
  EXPECT_EQ(total, 3u * 1024 * 1024 + 17);
  // The body is handed over piece by piece, never buffered whole.
  EXPECT_LT(largest, 1024u * 1024);
}

// Three responses are dropped after one chunk of a 64 MiB body; a later request on the same client
// must still read its whole answer.
TEST_F(ClientTest, DroppingAResponseMidBodyEndsTheTransfer) {
  server.get("/big", {Answer::chunked(64 * 1024 * 1024)});
  server.start();
  auto client = make_client();
  Request req;
  req.url = server.url("/big");
  for (int i = 0; i < 3; ++i) {
    auto r = client->send(req);
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE((*r)->next_chunk().has_value());
  }
  // The route is replaced so the last request gets a short body.
  server.get("/big", {Answer::ok("fine")});
  auto r = client->send(req);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(read_all(**r), "fine");
}

// The 200 ms limit runs out while the server waits three seconds before its head, so send itself
// reports Timeout.
TEST_F(ClientTest, StallBeforeTheHeadIsATimeout) {
  server.get("/slow", {Answer::stalled(3000ms)});
  server.start();
  Request req;
  req.url = server.url("/slow");
  auto r = make_client(200ms)->send(req);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ClientError::Kind::Timeout);
}

// The head and "first" arrive within 300 ms, and the stall afterwards surfaces from next_chunk, so
// the total timeout covers the body too.
TEST_F(ClientTest, StallInsideTheBodyIsATimeoutOfTheReader) {
  server.get("/slow", {Answer::stalled_body("first", 3000ms)});
  server.start();
  Request req;
  req.url = server.url("/slow");
  auto r = make_client(300ms)->send(req);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ((*r)->status(), 200);
  std::expected<std::string, ClientError> chunk;
  std::string got;
  while ((chunk = (*r)->next_chunk()) && !chunk->empty()) got += *chunk;
  EXPECT_EQ(got, "first");
  ASSERT_FALSE(chunk.has_value());
  EXPECT_EQ(chunk.error().kind, ClientError::Kind::Timeout);
}

// The error text must leave out the key, the query name, the path, the port and the host.
TEST(HttpClientErrors, RefusedConnectionTextNamesNoPartOfTheAddress) {
  int port = testing::refused_port();
  Request req;
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/api/stats/4";
  req.query = {{"site_key", "SECRETKEY42"}};
  auto r = make_client()->send(req);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ClientError::Kind::Other);
  EXPECT_FALSE(r.error().text.empty());
  for (auto part : {std::string("SECRETKEY42"), std::string("site_key"), std::string("/api"),
                    std::to_string(port), std::string("127.0.0.1")})
    EXPECT_EQ(r.error().text.find(part), std::string::npos) << r.error().text;
}

// A relative Location on the same server is followed; ftp and file targets are refused as Other,
// and the text does not echo them.
TEST_F(ClientTest, FollowsRedirectsOnlyToHttp) {
  server.get("/old", {Answer::status_only(302).with_header("Location", "/new")});
  server.get("/new", {Answer::ok("moved")});
  server.get("/ftp", {Answer::status_only(302).with_header("Location", "ftp://127.0.0.1/file")});
  server.get("/file", {Answer::status_only(302).with_header("Location", "file:///etc/passwd")});
  server.start();
  auto client = make_client();
  Request req;
  req.url = server.url("/old");
  auto r = client->send(req);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)->status(), 200);
  EXPECT_EQ(read_all(**r), "moved");

  for (auto path : {"/ftp", "/file"}) {
    req.url = server.url(path);
    auto refused = client->send(req);
    ASSERT_FALSE(refused.has_value()) << path;
    EXPECT_EQ(refused.error().kind, ClientError::Kind::Other);
    EXPECT_EQ(refused.error().text.find("passwd"), std::string::npos);
  }
}

// A redirect on the same origin keeps Authorization; one to another origin drops headers and body,
// a 307 POST there is not followed at all, and a 303 becomes a GET with no body.
TEST_F(ClientTest, RedirectsToAnotherOriginCarryNoHeadersAndNoBody) {
  ScriptedServer other;  // another port: another origin
  other.get("/landing", {Answer::ok("there")});
  other.post("/landing", {Answer::ok("posted there")});
  other.start();
  server.get("/same", {Answer::status_only(302).with_header("Location", "/here")});
  server.get("/here", {Answer::ok("here")});
  server.get("/away", {Answer::status_only(302).with_header("Location", other.url("/landing"))});
  server.post("/post-away", {Answer::status_only(307).with_header("Location", other.url("/landing"))});
  server.post("/see-other", {Answer::status_only(303).with_header("Location", other.url("/landing"))});
  server.start();
  auto client = make_client();
  auto send = [&](Request::Method method, const std::string& path) {
    Request req;
    req.method = method;
    req.url = server.url(path);
    req.headers = {{"Authorization", "Bearer KEY-1"}};
    if (method == Request::Method::Post) {
      req.body = R"({"password":"PW-1"})";
      req.content_type = "application/json";
    }
    auto r = client->send(req);
    EXPECT_TRUE(r.has_value()) << path;
    // A failed send gives (0, "") so the comparison fails and the response is not dereferenced.
    return r ? std::make_pair((*r)->status(), read_all(**r)) : std::make_pair(0, std::string());
  };

  EXPECT_EQ(send(Request::Method::Get, "/same"), std::make_pair(200, std::string("here")));
  // back() is the last request the server saw, the one the redirect led to.
  auto here = server.requests().back();
  EXPECT_EQ(here.path, "/here");
  EXPECT_EQ(here.header("Authorization"), "Bearer KEY-1");

  EXPECT_EQ(send(Request::Method::Get, "/away"), std::make_pair(200, std::string("there")));
  // A body sent with 307 is re-sent only to the same origin: the answer is the redirect itself.
  EXPECT_EQ(send(Request::Method::Post, "/post-away").first, 307);
  // 303 turns the request into a GET without the body.
  EXPECT_EQ(send(Request::Method::Post, "/see-other"), std::make_pair(200, std::string("there")));

  // Only /away and /see-other reached the other server; the 307 POST did not.
  auto seen = other.requests();
  ASSERT_EQ(seen.size(), 2u);
  for (auto& r : seen) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("Authorization"), "");
    EXPECT_EQ(r.body, "");
  }
}

// With follow_redirects off, the 307 and 302 come back as they are and their targets are never
// asked for.
TEST_F(ClientTest, ARequestThatFollowsNoRedirectGetsTheRedirectItself) {
  server.post("/token", {Answer::status_only(307).with_header("Location", "/token2")});
  server.post("/token2", {Answer::ok("second")});
  server.get("/old", {Answer::status_only(302).with_header("Location", "/new")});
  server.get("/new", {Answer::ok("moved")});
  server.start();
  auto client = make_client();
  Request post;
  post.method = Request::Method::Post;
  post.url = server.url("/token");
  post.body = "code=C&client_secret=S";
  post.content_type = "application/x-www-form-urlencoded";
  post.follow_redirects = false;
  auto r = client->send(post);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)->status(), 307);
  read_all(**r);
  Request get;
  get.url = server.url("/old");
  get.follow_redirects = false;
  auto g = client->send(get);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ((*g)->status(), 302);
  read_all(**g);
  auto seen = server.requests();
  // Exactly two requests were made, so neither /token2 nor /new was requested.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/token");
  EXPECT_EQ(seen[1].path, "/old");
}

// Eight threads make ten requests each through one client; whenever (t+i)%3 is zero the body is
// 512 KiB chunked, otherwise ten bytes, and all 80 must arrive whole.
TEST_F(ClientTest, OneClientServesManyThreadsAtOnce) {
  server.get("/n", {Answer::ok("0123456789")});
  server.get("/big", {Answer::chunked(512 * 1024, 30000)});
  server.start();
  auto client = make_client();
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        Request req;
        req.url = server.url((t + i) % 3 == 0 ? "/big" : "/n");
        auto r = client->send(req);
        // A failed send is not counted, so the total of 80 catches it.
        if (!r) continue;
        std::size_t total = 0;
        bool ok = true;
        for (;;) {
          auto chunk = (*r)->next_chunk();
          if (!chunk) { ok = false; break; }
          if (chunk->empty()) break;
          total += chunk->size();
        }
        if (ok && total == ((t + i) % 3 == 0 ? 512u * 1024 : 10u)) ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 80);
}

// The handler answers with the client's source port, so equal ports across three requests mean one
// connection served them all.
TEST(HttpClientReuse, SequentialRequestsReuseTheConnection) {
  testing::LoopbackServer server;
  server.server().Get("/port", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::to_string(req.remote_port), "text/plain");
  });
  // Up to five requests per connection and one second of idle time are enough for three quick
  // requests in a row.
  server.server().set_keep_alive_max_count(5);
  server.server().set_keep_alive_timeout(1);
  server.start();
  auto client = make_client();
  std::vector<std::string> ports;
  for (int i = 0; i < 3; ++i) {
    Request req;
    req.url = server.base_url() + "/port";
    auto r = client->send(req);
    ASSERT_TRUE(r.has_value());
    ports.push_back(read_all(**r));
  }
  EXPECT_EQ(ports[0], ports[1]);
  EXPECT_EQ(ports[1], ports[2]);
}

// A file URL is refused, and the error does not repeat its path.
TEST(HttpClientErrors, RefusesSchemesOtherThanHttp) {
  Request req;
  req.url = "file:///etc/hostname";
  auto r = make_client()->send(req);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text.find("hostname"), std::string::npos);
}

}  // namespace
}  // namespace glimmerdash::providers::http
