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

struct Served {
  bool abandoned = false;
  RedirectResult result;
};

// Reads the request line (at most kMaxRequestLine bytes, within read_limit),
// answers, closes. A connection that sends nothing usable is closed silently.
Served serve(int fd, std::string_view expected_state, std::chrono::milliseconds read_limit, const Abort& abort) {
  const auto read_deadline = Clock::now() + read_limit;
  char buf[kMaxRequestLine];
  std::size_t len = 0;
  std::optional<std::size_t> line_len;
  for (;;) {
    auto now = Clock::now();
    if (abort.deadline && now >= *abort.deadline) {
      ::close(fd);
      return {true, std::nullopt};
    }
    if (now >= read_deadline) break;
    auto until = read_deadline;
    if (abort.deadline && *abort.deadline < until) until = *abort.deadline;
    pollfd fds[2] = {{fd, POLLIN, 0}, {abort.fd, POLLIN, 0}};
    int r = ::poll(fds, abort.fd >= 0 ? 2 : 1, poll_timeout_ms(now, until));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    if (abort.fd >= 0 && (fds[1].revents & POLLIN)) {
      ::close(fd);
      return {true, std::nullopt};
    }
    if (r == 0) continue;
    ssize_t n = ::recv(fd, buf + len, sizeof buf - len, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) break;
    if (n == 0) {
      if (len > 0) line_len = len;  // cut short by the close: used as read
      break;
    }
    auto* nl = static_cast<char*>(std::memchr(buf + len, '\n', static_cast<std::size_t>(n)));
    len += static_cast<std::size_t>(n);
    if (nl != nullptr) {
      line_len = static_cast<std::size_t>(nl - buf) + 1;
      break;
    }
    if (len == sizeof buf) {
      line_len = len;  // an over-long line is cut here
      break;
    }
  }
  if (!line_len) {
    ::close(fd);
    return {false, std::nullopt};
  }
  std::string_view line(buf, *line_len);
  if (!text::valid_utf8(line)) {
    ::close(fd);
    return {false, std::nullopt};
  }
  RedirectResult result = parse_request_line(line, expected_state);
  reply(fd, result);
  close_connection(fd);
  return {false, std::move(result)};
}

// Accepts connections one at a time. None when the wait was abandoned.
std::optional<std::expected<std::string, OauthError>> accept_loop(const LoopbackListener& listener,
                                                                  std::string_view expected_state,
                                                                  std::chrono::milliseconds read_limit,
                                                                  const Abort& abort) {
  for (;;) {
    auto now = Clock::now();
    if (abort.deadline && now >= *abort.deadline) return std::nullopt;
    pollfd fds[2] = {{abort.fd, POLLIN, 0}, {listener.fd(), POLLIN, 0}};
    int r = abort.fd >= 0 ? ::poll(fds, 2, poll_timeout_ms(now, abort.deadline))
                          : ::poll(&fds[1], 1, poll_timeout_ms(now, abort.deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::expected<std::string, OauthError>(std::unexpected(OauthError::local_port(system_error_text(errno))));
    if (abort.fd >= 0 && (fds[0].revents & POLLIN)) return std::nullopt;
    if (r == 0) continue;
    int conn = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (conn < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return std::expected<std::string, OauthError>(std::unexpected(OauthError::local_port(system_error_text(errno))));
    }
    Served served = serve(conn, expected_state, read_limit, abort);
    if (served.abandoned) return std::nullopt;
    if (served.result) return std::move(*served.result);
  }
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
  return serve(fd, expected_state, read_limit, Abort{}).result;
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
