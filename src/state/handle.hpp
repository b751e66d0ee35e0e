#pragma once
// What commands and background work need of the desktop program. The desktop
// shell implements it; tests use a recording implementation.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error/error.hpp"

namespace glimmerdash {

class AppState;
namespace runtime { class Runtime; }

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Per-user data folder of the application id ($XDG_DATA_HOME/com.glimmerdash.app);
  // cache::default_app_data_dir() computes it by the XDG rules.
  virtual std::expected<std::filesystem::path, std::string> app_data_dir() const = 0;
  // The user's Downloads folder, or none when the system names none.
  virtual std::optional<std::filesystem::path> download_dir() const = 0;
  virtual std::optional<std::filesystem::path> home_dir() const = 0;
  // Sends an event to the page (any thread).
  virtual std::expected<void, std::string> emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  // Rebuilds the tray menu and title from the overview rows; never fails.
  virtual void tray_update() = 0;
  // Opens a web address in the default browser.
  virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
  // Shows a file in the desktop's file manager.
  virtual std::expected<void, std::string> reveal_file(const std::filesystem::path& path) = 0;
  // The test notification (no settings, no cooldown).
  virtual std::expected<void, AppError> send_test_notification() = 0;
  // Managed state and the background run time.
  virtual AppState& state() = 0;
  virtual runtime::Runtime& runtime() = 0;
};

}  // namespace glimmerdash
