// The notification backend against a stand-in notification service
// (python3-dbusmock) on a private session bus of this test's own.
#include "shell/notification.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace glimmerdash::shell {
namespace {

bool have_dbusmock() {
  return std::filesystem::exists("/usr/bin/python3") &&
         std::system("/usr/bin/python3 -c 'import dbusmock' >/dev/null 2>&1") == 0 &&
         std::system("command -v dbus-daemon >/dev/null 2>&1") == 0;
}

// A private bus: the name org.freedesktop.Notifications is ours alone, also
// when other tests run at the same time.
struct PrivateBus {
  pid_t pid = 0;
  std::string address;
  PrivateBus() {
    FILE* p = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
    if (!p) return;
    char line[512];
    if (fgets(line, sizeof line, p)) address = line;
    if (fgets(line, sizeof line, p)) pid = static_cast<pid_t>(std::atol(line));
    pclose(p);
    while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();
  }
  ~PrivateBus() {
    if (pid > 0) kill(pid, SIGTERM);
  }
};

bool name_owned(GDBusConnection* bus, bool want) {
  for (int i = 0; i < 100; ++i) {
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner",
                                              g_variant_new("(s)", "org.freedesktop.Notifications"),
                                              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    gboolean has = FALSE;
    if (r) {
      g_variant_get(r, "(b)", &has);
      g_variant_unref(r);
    }
    if (static_cast<bool>(has) == want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

struct MockDaemon {
  pid_t pid = 0;
  explicit MockDaemon(const std::string& caps) {
    pid = fork();
    if (pid == 0) {
      std::string params = "{\"capabilities\": \"" + caps + "\"}";
      execl("/usr/bin/python3", "python3", "-m", "dbusmock", "--template", "notification_daemon", "-p",
            params.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~MockDaemon() { stop(); }
  void stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      pid = 0;
    }
  }
};

// (summary, body) of every Notify call the stand-in received.
std::vector<std::pair<std::string, std::string>> received(GDBusConnection* bus) {
  std::vector<std::pair<std::string, std::string>> out;
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                            "org.freedesktop.DBus.Mock", "GetCalls", nullptr, nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!r) return out;
  GVariant* calls = g_variant_get_child_value(r, 0);
  for (gsize i = 0; i < g_variant_n_children(calls); ++i) {
    GVariant* call = g_variant_get_child_value(calls, i);
    const char* method = nullptr;
    g_variant_get_child(call, 1, "&s", &method);
    if (g_strcmp0(method, "Notify") == 0) {
      GVariant* args = g_variant_get_child_value(call, 2);
      auto text_at = [&](gsize k) {
        GVariant* v = g_variant_get_child_value(args, k);
        GVariant* inner = g_variant_get_variant(v);
        std::string s = g_variant_get_string(inner, nullptr);
        g_variant_unref(inner);
        g_variant_unref(v);
        return s;
      };
      out.emplace_back(text_at(3), text_at(4));
      g_variant_unref(args);
    }
    g_variant_unref(call);
  }
  g_variant_unref(calls);
  g_variant_unref(r);
  return out;
}

TEST(Notifications, ShownByTheServiceOrReportedAsFailures) {
  if (!have_dbusmock()) GTEST_SKIP() << "needs python3-dbusmock and dbus-daemon";
  PrivateBus private_bus;
  ASSERT_FALSE(private_bus.address.empty());
  // The stand-in finds the bus through the environment of its process.
  const char* outer = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string saved = outer ? outer : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", private_bus.address.c_str(), 1);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      private_bus.address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  NotificationPlugin plugin("Glimmerdash");
  plugin.set_bus_address(private_bus.address);
  const Notification alert{"Traffic spike on A&B <shop>", "A&B <shop> is up 50% > usual"};

  {
    SCOPED_TRACE("a service that parses markup gets an escaped body");
    MockDaemon daemon("body body-markup");
    ASSERT_TRUE(name_owned(bus, true));
    auto shown = plugin.show(alert);
    ASSERT_TRUE(shown) << shown.error();
    auto calls = received(bus);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, "Traffic spike on A&B <shop>");
    EXPECT_EQ(calls[0].second, "A&amp;B &lt;shop&gt; is up 50% &gt; usual");
    daemon.stop();
    ASSERT_TRUE(name_owned(bus, false));
  }
  {
    SCOPED_TRACE("a service that shows plain text gets the text as it is");
    MockDaemon daemon("body");
    ASSERT_TRUE(name_owned(bus, true));
    ASSERT_TRUE(plugin.show(alert));
    auto calls = received(bus);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].second, "A&B <shop> is up 50% > usual");
    daemon.stop();
    ASSERT_TRUE(name_owned(bus, false));
  }
  {
    SCOPED_TRACE("no service: a failure, not a success");
    auto shown = plugin.show(alert);
    ASSERT_FALSE(shown);
    EXPECT_FALSE(shown.error().empty());
  }
  g_object_unref(bus);
  if (outer) setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  else unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(Notifications, MarkupEscaping) {
  EXPECT_EQ(NotificationPlugin::escape_markup("a & b < c > d \"e\" 'f'"), "a &amp; b &lt; c &gt; d \"e\" 'f'");
  EXPECT_EQ(NotificationPlugin::escape_markup("&amp;"), "&amp;amp;");
}

}  // namespace
}  // namespace glimmerdash::shell
