// The sign-in listener's request parsing: the bytes a browser (or anything
// else on the machine) sends to the loopback port, read from a real socket.
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include "oauth/listener.hpp"
#include "oauth/oauth.hpp"
#include "support.hpp"

using namespace glimmerdash;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::text_of(data, size);
  constexpr std::string_view kState = "st4te";
  (void)oauth::parse_request_line(text, kState);
  (void)oauth::parse_form(text);

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  // At most a little more than the line the listener reads; then the end.
  std::size_t sent = 0, limit = std::min(size, oauth::kMaxRequestLine + 64);
  while (sent < limit) {
    ssize_t n = send(fds[0], data + sent, limit - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  shutdown(fds[0], SHUT_WR);
  (void)oauth::handle_connection(fds[1], kState, std::chrono::milliseconds(1000));
  char buf[4096];
  while (recv(fds[0], buf, sizeof buf, 0) > 0) {
  }
  close(fds[0]);
  return 0;
}
