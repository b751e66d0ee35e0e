/*
 * Lets D-Bus tests run without the user's session bus. PrivateBus starts a forked dbus-daemon,
 * reads its address and pid, and connects to it; MockService forks python3 -m dbusmock pointed at
 * that address; mock_calls reads back what a dbusmock object received. Services start
 * asynchronously, so tests call wait_for_name before using a service and after stopping it.
 * PrivateBus must outlive the services on it, and its destructor ends the daemon.
 */
#pragma once
// A D-Bus session bus of the test's own, and stand-in services on it
// (python3-dbusmock), so well-known names are ours alone also when other
// tests run at the same time.
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace glimmerdash::testing {

// Both probes go through the shell; a non-zero status from either means the tests must be skipped.
inline bool have_dbusmock() {
  return std::filesystem::exists("/usr/bin/python3") &&
         std::system("/usr/bin/python3 -c 'import dbusmock' >/dev/null 2>&1") == 0 &&
         std::system("command -v dbus-daemon >/dev/null 2>&1") == 0;
}

class PrivateBus {
 public:
  PrivateBus() {
    // With --fork and both --print options set to 1, the daemon writes its address line and then
    // its pid line to stdout, which popen reads.
    FILE* p = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
    if (!p) return;
    char line[512];
    if (fgets(line, sizeof line, p)) address_ = line;
    // If either line is missing, the matching field stays empty or 0, and the destructor then
    // signals nothing.
    if (fgets(line, sizeof line, p)) pid_ = static_cast<pid_t>(std::atol(line));
    pclose(p);
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
    // Authenticates as a client and registers on the bus, so the connection gets a unique name and
    // can call the daemon's methods.
    if (!address_.empty())
      conn_ = g_dbus_connection_new_for_address_sync(
          address_.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
  }
  ~PrivateBus() {
    if (conn_) g_object_unref(conn_);
    // Only sends SIGTERM: with --fork the daemon runs in a process forked by dbus-daemon itself,
    // not a child of this one, so there is nothing to wait for.
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool ok() const { return conn_ != nullptr; }
  const std::string& address() const { return address_; }
  GDBusConnection* connection() const { return conn_; }

  // Waits (up to 5 s) until `name` has an owner (or, with want false, none).
  bool wait_for_name(const char* name, bool want = true) const {
    for (int i = 0; i < 100; ++i) {
      GVariant* r = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
      gboolean has = FALSE;
      if (r) {
        g_variant_get(r, "(b)", &has);
        g_variant_unref(r);
      }
      // A failed call leaves `has` FALSE, so waiting for no owner also succeeds when the bus does
      // not answer.
      if (static_cast<bool>(has) == want) return true;
      // 100 tries with a 50 ms pause each give the 5 s bound, plus the time of the calls.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  std::string address_;
  pid_t pid_ = 0;
  GDBusConnection* conn_ = nullptr;
};

// python3 -m dbusmock <args...> on the given bus, stopped on destruction.
class MockService {
 public:
  MockService(const PrivateBus& bus, std::vector<std::string> args) {
    pid_ = fork();
    // Only the child sees pid_ as 0 here; the parent keeps the child's pid.
    if (pid_ == 0) {
      // dbusmock finds the bus through this variable.
      setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
      std::vector<char*> argv = {const_cast<char*>("python3"), const_cast<char*>("-m"), const_cast<char*>("dbusmock")};
      // Pointers into the by-value args copy, which lives until execv replaces the process.
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv("/usr/bin/python3", argv.data());
      // _exit skips the exit handlers inherited from the parent; 127 marks a failed exec.
      _exit(127);
    }
  }
  ~MockService() { stop(); }
  MockService(const MockService&) = delete;
  MockService& operator=(const MockService&) = delete;
  // Calling it again does nothing, since pid_ is cleared once the child is reaped; the destructor
  // relies on that.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Reaping at once keeps the stopped child from lingering as a zombie.
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }

 private:
  pid_t pid_ = 0;
};

// The calls a dbusmock object received: (method, arguments).
inline std::vector<std::pair<std::string, GVariant*>> mock_calls(GDBusConnection* bus, const char* name,
                                                                  const char* path) {
  std::vector<std::pair<std::string, GVariant*>> out;
  // GetCalls returns a list of (timestamp, method, arguments) tuples.
  GVariant* r = g_dbus_connection_call_sync(bus, name, path, "org.freedesktop.DBus.Mock", "GetCalls", nullptr,
                                            nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  // An unreachable object yields an empty list, not an error.
  if (!r) return out;
  GVariant* calls = g_variant_get_child_value(r, 0);
  for (gsize i = 0; i < g_variant_n_children(calls); ++i) {
    GVariant* call = g_variant_get_child_value(calls, i);
    const char* method = nullptr;
    // "&s" borrows the string from `call`, so it is copied into the std::string before `call` is
    // released.
    g_variant_get_child(call, 1, "&s", &method);
    out.emplace_back(method, g_variant_get_child_value(call, 2));  // caller unrefs
    g_variant_unref(call);
  }
  g_variant_unref(calls);
  g_variant_unref(r);
  return out;
}

}  // namespace glimmerdash::testing
