/*
 * Implements the AppHandle interface over a running shell::App. Folder lookups go to the cache
 * module and GLib, while events, plug-in lookups, managed state and the runtime are forwarded to
 * the app. Two optional callbacks let the setup hook replace the tray redraw and the test
 * notification. The handle keeps only a reference to the app, so the app must outlive it.
 */
#include "lib/desktop_handle.hpp"

#include <glib.h>

#include <cstdio>
#include <cstdlib>

#include "cache/cache.hpp"
#include "log/log.hpp"
#include "shell/notification.hpp"
#include "shell/opener.hpp"
#include "state/state.hpp"

namespace glimmerdash::lib {

std::expected<std::filesystem::path, std::string> DesktopHandle::app_data_dir() const {
  return cache::default_app_data_dir();
}

std::optional<std::filesystem::path> DesktopHandle::download_dir() const {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // A null or empty answer from GLib is reported as no folder rather than as an empty path.
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  return std::filesystem::path(dir);
}

std::optional<std::filesystem::path> DesktopHandle::home_dir() const {
  const char* dir = g_get_home_dir();
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  return std::filesystem::path(dir);
}

std::expected<void, std::string> DesktopHandle::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  return app_.emit(event, payload);
}

void DesktopHandle::tray_update() {
  // Does nothing until the setup hook sets the callback.
  if (on_tray_update) on_tray_update();
}

std::expected<void, std::string> DesktopHandle::open_url(std::string_view url) {
  auto* opener = app_.plugin<shell::OpenerPlugin>();
  // A missing plug-in comes back as an error result the caller can report, not as a crash.
  if (!opener) return std::unexpected(std::string("the opener plug-in is not registered"));
  return opener->open_url(std::string(url));
}

std::expected<void, std::string> DesktopHandle::reveal_file(const std::filesystem::path& path) {
  auto* opener = app_.plugin<shell::OpenerPlugin>();
  if (!opener) return std::unexpected(std::string("the opener plug-in is not registered"));
  return opener->reveal(path);
}

std::expected<void, AppError> DesktopHandle::send_test_notification() {
  // When a callback is installed, it replaces the whole default path below.
  if (on_send_test_notification) return on_send_test_notification();
  auto fail = AppError::internal(
      "Could not show a notification. Allow notifications for Glimmerdash in your system settings, then try again.");
  auto* plugin = app_.plugin<shell::NotificationPlugin>();
  if (!plugin) return std::unexpected(fail);
  auto shown = plugin->show({"Test notification from Glimmerdash",
                             "This is a test. Real alerts arrive here when your traffic spikes, drops, or goes quiet."});
  if (!shown) {
    // The plug-in's own reason goes only to the log; the user sees the fixed advice text instead.
    log::warn("glimmerdash_lib::notifications", "cannot show notification: " + shown.error());
    return std::unexpected(fail);
  }
  return {};
}

AppState& DesktopHandle::state() {
  AppState* s = app_.try_state<AppState>();
  if (s == nullptr) {
    // The setup hook manages the state before any command or task runs.
    std::fputs("the application state is not managed yet\n", stderr);
    // Aborts rather than returning, because a reference result has no empty case.
    std::abort();
  }
  return *s;
}

runtime::Runtime& DesktopHandle::runtime() { return app_.runtime(); }

}  // namespace glimmerdash::lib
