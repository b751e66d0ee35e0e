// Revealing a file: the file manager's ShowItems over D-Bus, else its folder
// through the default handler. A stand-in file manager runs on a private bus.
#include "shell/opener.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "private_bus.hpp"
#include "support/temp_dir.hpp"

namespace glimmerdash::shell {
namespace {

using glimmerdash::testing::MockService;
using glimmerdash::testing::PrivateBus;

// The bus name and object path of the file manager interface that the opener calls.
constexpr const char* kName = "org.freedesktop.FileManager1";
constexpr const char* kPath = "/org/freedesktop/FileManager1";

TEST(Opener, RevealGoesToTheFileManagerElseToTheFolder) {
  if (!glimmerdash::testing::have_dbusmock()) GTEST_SKIP() << "needs python3-dbusmock and dbus-daemon";
  PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  glimmerdash::testing::TempDir tmp;
  // The space in the name checks that the URI sent is percent-encoded.
  auto file = tmp.path() / "traffic sources.csv";
  std::ofstream(file) << "a,b\n";

  OpenerPlugin opener;
  std::vector<std::string> launched;
  // The launcher records URIs instead of starting the desktop handler, so the fallback can be
  // checked.
  opener.set_launcher([&](const std::string& uri) -> Result<void> {
    launched.push_back(uri);
    return {};
  });
  opener.set_bus_address(bus.address());

  {
    // In dbusmock's plain form the arguments are bus name, object path and interface, here all the
    // file manager's.
    MockService fm(bus, {kName, kPath, kName});
    ASSERT_TRUE(bus.wait_for_name(kName));
    // Adds ShowItems to the object with in-signature "ass" (URI list and startup id), no output
    // and no code, so the call succeeds and is recorded.
    GVariant* added = g_dbus_connection_call_sync(bus.connection(), kName, kPath, "org.freedesktop.DBus.Mock",
                                                  "AddMethod", g_variant_new("(sssss)", "", "ShowItems", "ass", "", ""),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    ASSERT_NE(added, nullptr);
    g_variant_unref(added);

    auto shown = opener.reveal(file);
    ASSERT_TRUE(shown) << shown.error();
    auto calls = glimmerdash::testing::mock_calls(bus.connection(), kName, kPath);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, "ShowItems");
    // The first recorded argument is the variant-wrapped URI list.
    GVariant* uris = g_variant_get_child_value(calls[0].second, 0);
    GVariant* list = g_variant_get_variant(uris);
    GVariant* first = g_variant_get_child_value(list, 0);
    // The space became %20.
    EXPECT_EQ(std::string(g_variant_get_string(first, nullptr)), "file://" + tmp.path().string() + "/traffic%20sources.csv");
    g_variant_unref(first);
    g_variant_unref(list);
    g_variant_unref(uris);
    for (auto& c : calls) g_variant_unref(c.second);
    // ShowItems succeeded, so nothing fell back to the launcher.
    EXPECT_TRUE(launched.empty());
    fm.stop();
    ASSERT_TRUE(bus.wait_for_name(kName, false));
  }

  // No file manager on the bus: its folder opens with the default handler.
  ASSERT_TRUE(opener.reveal(file));
  // The fallback opens the containing folder, not the file.
  EXPECT_EQ(launched, std::vector<std::string>{"file://" + tmp.path().string()});

  // A relative path and a missing file are both refused before any launch, so the count stays at
  // the single fallback above.
  EXPECT_FALSE(opener.reveal("relative/file.csv"));
  EXPECT_FALSE(opener.reveal(tmp.path() / "missing.csv"));
  EXPECT_EQ(launched.size(), 1u);
}

TEST(Opener, ProgramUrlsSkipThePageScopeButPagesDoNot) {
  OpenerPlugin opener;
  std::vector<std::string> launched;
  opener.set_launcher([&](const std::string& uri) -> Result<void> {
    launched.push_back(uri);
    return {};
  });
  // Without a running app there is no scope: a page URL is refused.
  EXPECT_FALSE(opener.open_url_in_scope("https://example.com/"));
  // open_url is for the program itself and reaches the launcher without the scope check.
  ASSERT_TRUE(opener.open_url("https://example.com/"));
  EXPECT_EQ(launched, std::vector<std::string>{"https://example.com/"});
}

}  // namespace
}  // namespace glimmerdash::shell
