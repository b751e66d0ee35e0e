#include "oauth/listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>
#include <thread>

#include "log/log.hpp"
#include "oauth/url.hpp"
#include "providers/ga4/text.hpp"

namespace glimmerdash::oauth {

namespace {

using Clock = std::chrono::steady_clock;
namespace text = providers::ga4::text;

// The length of the Unicode white-space character at s[i] (0 when there is
// none): the pieces of a request line are split on all of them, not only on
// ASCII blanks. The line is valid UTF-8 by the time it is split.
std::size_t space_at(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const std::size_t left = s.size() - i;
  unsigned char c = b(0);
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  if (c == 0xC2 && left >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (left < 3) return 0;
  char32_t cp = 0;
  if (c == 0xE1 || c == 0xE2 || c == 0xE3) cp = (char32_t(c & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  if (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
      cp == 0x205F || cp == 0x3000)
    return 3;
  return 0;
}

std::string system_error_text(int err) { return std::system_category().message(err); }

// What may end a wait early: a readable file descriptor (the cancel signal)
// and an instant (the wait's limit).
struct Abort {
  int fd = -1;
  std::optional<Clock::time_point> deadline;
};

int poll_timeout_ms(Clock::time_point now, std::optional<Clock::time_point> until) {
  if (!until) return -1;
  if (*until <= now) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(*until - now).count();
  return static_cast<int>(std::min<long long>(ms, 60'000));
}

void send_all(int fd, std::string_view data) {
  auto give_up = Clock::now() + std::chrono::seconds(2);
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && Clock::now() < give_up) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    return;  // a failed reply is not our concern: the browser learns nothing more
  }
}

// Shuts the connection down and closes it; what the peer already sent beyond
// the request line is discarded first so the close does not turn into a reset.
void close_connection(int fd) {
  ::shutdown(fd, SHUT_WR);
  char sink[4096];
  for (int i = 0; i < 16; ++i) {
    ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n <= 0) break;
  }
  ::close(fd);
}

void reply(int fd, const RedirectResult& result) {
  std::string_view status;
  std::string_view body;
  if (!result) {
    status = "400 Bad Request";
    body = waiting_page();
  } else if (result->has_value()) {
    status = "200 OK";
    body = connected_page();
  } else {
    status = "400 Bad Request";
    body = failed_page();
  }
  std::string out = "HTTP/1.1 " + std::string(status) +
                    "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n\r\n";
  out += body;
  send_all(fd, out);
}

// One connection whose request line is being read, with its own read limit.
struct Reading {
  int fd = -1;
  Clock::time_point deadline;
  std::string line;  // what has arrived so far, at most kMaxRequestLine bytes
};

enum class Step { More, Line, Drop };

// Takes what the connection has sent. Line: `line` holds the request line (up
// to and including its line feed, cut at kMaxRequestLine bytes, or what came
// before the peer closed). Drop: nothing usable will come.
Step read_some(Reading& c) {
  char buf[kMaxRequestLine];
  ssize_t n = ::recv(c.fd, buf, kMaxRequestLine - c.line.size(), 0);
  if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? Step::More : Step::Drop;
  if (n == 0) return c.line.empty() ? Step::Drop : Step::Line;  // cut short by the close: used as read
  auto* nl = static_cast<char*>(std::memchr(buf, '\n', static_cast<std::size_t>(n)));
  c.line.append(buf, nl ? static_cast<std::size_t>(nl - buf) + 1 : static_cast<std::size_t>(n));
  if (nl != nullptr || c.line.size() == kMaxRequestLine) return Step::Line;  // an over-long line is cut here
  return Step::More;
}

// Answers a whole request line and closes the connection. Bytes that are not
// UTF-8 get no answer.
RedirectResult answer(Reading& c, std::string_view expected_state) {
  if (!text::valid_utf8(c.line)) {
    ::close(c.fd);
    return std::nullopt;
  }
  RedirectResult result = parse_request_line(c.line, expected_state);
  reply(c.fd, result);
  close_connection(c.fd);
  return result;
}

struct Outcome {
  bool abandoned = false;
  RedirectResult result;
};

// Serves connections side by side, each with its own read limit, so a silent
// one (a browser's speculative pre-connection) holds up no other. New ones are
// accepted from `listen_fd` (when it is not -1) while fewer than
// kMaxOpenConnections are open; without a listener the loop ends when the
// last connection has been served. Ends on the first connection that gives a
// code or an error; the others are then dropped without a reply.
Outcome serve_connections(int listen_fd, std::vector<Reading> open, std::string_view expected_state,
                          std::chrono::milliseconds read_limit, const Abort& abort) {
  auto close_all = [&open] {
    for (auto& c : open) ::close(c.fd);
    open.clear();
  };
  auto fail = [&](int err) {
    close_all();
    return Outcome{false, std::expected<std::string, OauthError>(
                              std::unexpected(OauthError::local_port(system_error_text(err))))};
  };
  std::vector<pollfd> fds;
  for (;;) {
    auto now = Clock::now();
    if (abort.deadline && now >= *abort.deadline) {
      close_all();
      return {true, std::nullopt};
    }
    // A connection silent past its limit is closed without a reply.
    std::erase_if(open, [now](const Reading& c) {
      if (now < c.deadline) return false;
      ::close(c.fd);
      return true;
    });
    if (listen_fd < 0 && open.empty()) return {};

    std::optional<Clock::time_point> until = abort.deadline;
    for (const auto& c : open)
      if (!until || c.deadline < *until) until = c.deadline;
    fds.clear();
    if (abort.fd >= 0) fds.push_back({abort.fd, POLLIN, 0});
    const bool accepting = listen_fd >= 0 && open.size() < kMaxOpenConnections;
    if (accepting) fds.push_back({listen_fd, POLLIN, 0});
    const std::size_t first_conn = fds.size();
    for (const auto& c : open) fds.push_back({c.fd, POLLIN, 0});

    int r = ::poll(fds.data(), fds.size(), poll_timeout_ms(now, until));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fail(errno);
    if (abort.fd >= 0 && (fds[0].revents & POLLIN)) {
      close_all();
      return {true, std::nullopt};
    }
    if (r == 0) continue;

    // The connections open before this round, in the order they came.
    std::vector<Reading> still_open;
    for (std::size_t i = 0; i < open.size(); ++i) {
      Reading& c = open[i];
      if (fds[first_conn + i].revents == 0) {
        still_open.push_back(std::move(c));
        continue;
      }
      switch (read_some(c)) {
        case Step::More:
          still_open.push_back(std::move(c));
          break;
        case Step::Drop:
          ::close(c.fd);
          break;
        case Step::Line:
          if (RedirectResult result = answer(c, expected_state)) {
            for (std::size_t k = i + 1; k < open.size(); ++k) still_open.push_back(std::move(open[k]));
            open = std::move(still_open);
            close_all();
            return {false, std::move(result)};
          }
          break;
      }
    }
    open = std::move(still_open);

    if (accepting && (fds[abort.fd >= 0 ? 1 : 0].revents & POLLIN)) {
      int conn = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (conn >= 0) open.push_back({conn, Clock::now() + read_limit, {}});
      else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return fail(errno);
    }
  }
}

// Accepts and serves connections. None when the wait was abandoned.
std::optional<std::expected<std::string, OauthError>> accept_loop(const LoopbackListener& listener,
                                                                  std::string_view expected_state,
                                                                  std::chrono::milliseconds read_limit,
                                                                  const Abort& abort) {
  // With a listener the loop ends only with a result or when abandoned.
  Outcome out = serve_connections(listener.fd(), {}, expected_state, read_limit, abort);
  if (out.abandoned || !out.result) return std::nullopt;
  return std::move(*out.result);
}

}  // namespace

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    port_ = o.port_;
    o.fd_ = -1;
  }
  return *this;
}

LoopbackListener::~LoopbackListener() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<BoundListener, OauthError> bind_loopback() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(OauthError::local_port(system_error_text(errno)));
  auto fail = [fd] {
    int err = errno;
    ::close(fd);
    return std::unexpected(OauthError::local_port(system_error_text(err)));
  };
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;  // the system picks a free port
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail();
  if (::listen(fd, 16) != 0) return fail();
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) != 0) return fail();
  int port = ntohs(bound.sin_port);
  return BoundListener{LoopbackListener(fd, port), "http://127.0.0.1:" + std::to_string(port)};
}

RedirectResult parse_request_line(std::string_view line, std::string_view expected_state) {
  // The request target is the second piece of the line.
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  while (i < line.size() && pieces.size() < 2) {
    while (i < line.size() && space_at(line, i)) i += space_at(line, i);
    std::size_t start = i;
    while (i < line.size() && !space_at(line, i)) ++i;
    if (i > start) pieces.push_back(line.substr(start, i - start));
  }
  if (pieces.size() < 2) return std::nullopt;
  auto url = parse_url("http://127.0.0.1" + std::string(pieces[1]));
  if (!url) return std::nullopt;
  std::map<std::string, std::string> params;
  if (url->query)
    for (auto& [k, v] : parse_form(*url->query)) params[k] = v;  // the last value of a repeated key counts

  if (auto error = params.find("error"); error != params.end()) {
    std::string description = "no description";
    if (auto d = params.find("error_description"); d != params.end()) {
      description = d->second;
      for (char& c : description)
        if (c == '+') c = ' ';
    }
    // Outside text: escaped so it stays one line of the log.
    log::warn(kLogTarget, "the consent screen returned an error: " + text::escape_for_log(error->second) + " (" +
                              text::escape_for_log(description) + ")");
    if (error->second == "access_denied") return std::expected<std::string, OauthError>(std::unexpected(OauthError::refused(declined_text())));
    return std::expected<std::string, OauthError>(std::unexpected(OauthError::refused(refused_text())));
  }
  auto code = params.find("code");
  if (code == params.end()) return std::nullopt;
  auto state = params.find("state");
  if (state == params.end() || state->second != expected_state)
    return std::expected<std::string, OauthError>(std::unexpected(OauthError::state_mismatch()));
  return std::expected<std::string, OauthError>(code->second);
}

RedirectResult handle_connection(int fd, std::string_view expected_state, std::chrono::milliseconds read_limit) {
  std::vector<Reading> one;
  one.push_back({fd, Clock::now() + read_limit, {}});
  return serve_connections(-1, std::move(one), expected_state, read_limit, Abort{}).result;
}

std::expected<std::string, OauthError> wait_for_code(const LoopbackListener& listener,
                                                     std::string_view expected_state, WaitLimits limits) {
  auto out = accept_loop(listener, expected_state, limits.read, Abort{});
  if (!out) return std::unexpected(OauthError::timed_out());  // not reached: nothing abandons this loop
  return std::move(*out);
}

std::expected<std::string, OauthError> wait_for_redirect(const LoopbackListener& listener,
                                                         std::string_view expected_state,
                                                         const std::shared_ptr<runtime::Notify>& cancel,
                                                         WaitLimits limits) {
  // A signal that came before the wait (while binding or opening the browser)
  // ends it at once.
  if (cancel->wait_for(std::chrono::milliseconds(0))) return std::unexpected(OauthError::cancelled());

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0)
    return std::unexpected(OauthError::local_port(system_error_text(errno)));
  // The notifier is a blocking wait: a helper thread turns its signal into a
  // readable pipe that the accept loop polls.
  std::atomic<bool> settled{false};
  std::thread watcher([&] {
    cancel->wait();
    if (!settled.exchange(true)) {
      char c = 'x';
      [[maybe_unused]] auto n = ::write(pipe_fds[1], &c, 1);
    }
  });

  auto out = accept_loop(listener, expected_state, limits.read,
                         Abort{pipe_fds[0], Clock::now() + limits.total});
  // Cancel wins over a result that is ready at the same moment.
  bool cancelled = settled.exchange(true);
  if (!cancelled) cancel->notify_one();  // releases the watcher; the flow's notifier is not used again
  watcher.join();
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  if (cancelled) return std::unexpected(OauthError::cancelled());
  if (!out) return std::unexpected(OauthError::timed_out());
  return std::move(*out);
}

}  // namespace glimmerdash::oauth
