#pragma once
// The one-shot HTTP listener on 127.0.0.1 that receives the browser's
// redirect. Connections are served side by side, each with its own read
// limit, so an idle one (a browser's speculative pre-connection) does not
// hold up the redirect; only the request line is read, and every request gets
// one of three fixed pages.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "oauth/oauth.hpp"
#include "runtime/runtime.hpp"

namespace glimmerdash::oauth {

inline constexpr std::size_t kMaxRequestLine = 8192;
// Connections read at the same time; more wait in the listener's queue.
inline constexpr std::size_t kMaxOpenConnections = 16;

// The limits of the wait. The defaults are the product's; tests shorten them.
struct WaitLimits {
  std::chrono::milliseconds read{10'000};    // per connection, for its request line
  std::chrono::milliseconds total{300'000};  // the whole wait for the browser
};

// None: keep waiting. Otherwise the code, or the error that ends the wait.
using RedirectResult = std::optional<std::expected<std::string, OauthError>>;

class LoopbackListener {
 public:
  LoopbackListener() = default;
  explicit LoopbackListener(int fd, int port) : fd_(fd), port_(port) {}
  LoopbackListener(LoopbackListener&& o) noexcept : fd_(o.fd_), port_(o.port_) { o.fd_ = -1; }
  LoopbackListener& operator=(LoopbackListener&& o) noexcept;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener();

  int fd() const { return fd_; }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

struct BoundListener {
  LoopbackListener listener;
  std::string redirect_uri;  // "http://127.0.0.1:{port}", no path
};

// A listener on 127.0.0.1 with a port the system picks.
std::expected<BoundListener, OauthError> bind_loopback();

// Waits for the redirect: Cancelled when the flow's notifier fires (it wins
// over a result ready at the same moment), TimedOut after limits.total,
// otherwise what wait_for_code ends with.
std::expected<std::string, OauthError> wait_for_redirect(const LoopbackListener& listener,
                                                         std::string_view expected_state,
                                                         const std::shared_ptr<runtime::Notify>& cancel,
                                                         WaitLimits limits = {});

// Accepts and serves connections until one gives a code or an error; the
// others still open are then dropped without a reply.
std::expected<std::string, OauthError> wait_for_code(const LoopbackListener& listener,
                                                     std::string_view expected_state, WaitLimits limits = {});

// Serves one accepted connection (and closes it): reads its request line,
// answers with a page, gives the parse result.
RedirectResult handle_connection(int fd, std::string_view expected_state,
                                 std::chrono::milliseconds read_limit = std::chrono::seconds(10));

// Reads a request line: nothing (no error and no code), the code, or an error.
RedirectResult parse_request_line(std::string_view line, std::string_view expected_state);

}  // namespace glimmerdash::oauth
