// The notification backend against a stand-in notification service
// (python3-dbusmock) on a private session bus of this test's own.
#include "shell/notification.hpp"

#include <gtest/gtest.h>

#include "private_bus.hpp"

namespace glimmerdash::shell {
namespace {

using glimmerdash::testing::MockService;
using glimmerdash::testing::PrivateBus;

// The well-known name that the notification backend calls and that the dbusmock template claims.
constexpr const char* kName = "org.freedesktop.Notifications";

// (summary, body) of every Notify call the stand-in received.
std::vector<std::pair<std::string, std::string>> received(const PrivateBus& bus) {
  std::vector<std::pair<std::string, std::string>> out;
  // mock_calls hands over one argument reference per call, Notify or not, which is why the unref
  // below runs for every entry.
  for (auto& [method, args] : glimmerdash::testing::mock_calls(bus.connection(), kName, "/org/freedesktop/Notifications")) {
    if (method == "Notify") {
      // dbusmock records each argument wrapped in a variant, so the string is unwrapped one level
      // before it is read.
      auto text_at = [&](gsize k) {
        GVariant* v = g_variant_get_child_value(args, k);
        GVariant* inner = g_variant_get_variant(v);
        std::string s = g_variant_get_string(inner, nullptr);
        g_variant_unref(inner);
        g_variant_unref(v);
        return s;
      };
      // In Notify's argument order, position 3 is the summary and position 4 the body.
      out.emplace_back(text_at(3), text_at(4));
    }
    g_variant_unref(args);
  }
  return out;
}


TEST(Notifications, ShownByTheServiceOrReportedAsFailures) {
  if (!glimmerdash::testing::have_dbusmock()) GTEST_SKIP() << "needs python3-dbusmock and dbus-daemon";
  PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  // One plugin serves all three phases; what each phase expects depends only on the service
  // running at that moment.
  NotificationPlugin plugin("Glimmerdash");
  plugin.set_bus_address(bus.address());
  const Notification alert{"Traffic spike on A&B <shop>", "A&B <shop> is up 50% > usual"};

  {
    SCOPED_TRACE("a service that parses markup gets an escaped body");
    // The capability list given to the template decides whether body-markup is advertised.
    MockService daemon(bus, {"--template", "notification_daemon", "-p", R"({"capabilities": "body body-markup"})"});
    ASSERT_TRUE(bus.wait_for_name(kName));
    auto shown = plugin.show(alert);
    ASSERT_TRUE(shown) << shown.error();
    auto calls = received(bus);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, "Traffic spike on A&B <shop>");
    // Only the body is escaped; the summary above passes through unchanged.
    EXPECT_EQ(calls[0].second, "A&amp;B &lt;shop&gt; is up 50% &gt; usual");
    daemon.stop();
    // Waits until the name is released, so the next phase's service can claim it and does not see
    // this one's calls.
    ASSERT_TRUE(bus.wait_for_name(kName, false));
  }
  {
    SCOPED_TRACE("a service that shows plain text gets the text as it is");
    MockService daemon(bus, {"--template", "notification_daemon", "-p", R"({"capabilities": "body"})"});
    ASSERT_TRUE(bus.wait_for_name(kName));
    ASSERT_TRUE(plugin.show(alert));
    auto calls = received(bus);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].second, "A&B <shop> is up 50% > usual");
    daemon.stop();
    ASSERT_TRUE(bus.wait_for_name(kName, false));
  }
  {
    SCOPED_TRACE("no service: a failure, not a success");
    // No service owns the name now, so show must report an error.
    auto shown = plugin.show(alert);
    ASSERT_FALSE(shown);
    EXPECT_FALSE(shown.error().empty());
  }
}

TEST(Notifications, MarkupEscaping) {
  // Quotes are left alone; only &, < and > become entities.
  EXPECT_EQ(NotificationPlugin::escape_markup("a & b < c > d \"e\" 'f'"), "a &amp; b &lt; c &gt; d \"e\" 'f'");
  // Text that already looks like an entity is escaped again, not passed through.
  EXPECT_EQ(NotificationPlugin::escape_markup("&amp;"), "&amp;amp;");
}

}  // namespace
}  // namespace glimmerdash::shell
