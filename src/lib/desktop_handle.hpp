#pragma once
// The desktop program's AppHandle: what commands and background work reach of
// the running shell. Put into the shell's managed state by the setup hook.
#include <functional>

#include "error/error.hpp"
#include "shell/shell.hpp"
#include "state/handle.hpp"

namespace glimmerdash::lib {

class DesktopHandle final : public AppHandle {
 public:
  explicit DesktopHandle(shell::App& app) : app_(app) {}

  std::expected<std::filesystem::path, std::string> app_data_dir() const override;
  // The XDG Downloads folder (xdg-user-dirs), or none when the system names none.
  std::optional<std::filesystem::path> download_dir() const override;
  std::optional<std::filesystem::path> home_dir() const override;
  std::expected<void, std::string> emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  void tray_update() override;
  std::expected<void, std::string> open_url(std::string_view url) override;
  std::expected<void, std::string> reveal_file(const std::filesystem::path& path) override;
  std::expected<void, AppError> send_test_notification() override;
  AppState& state() override;
  runtime::Runtime& runtime() override;

  shell::App& app() { return app_; }

  // Extension points, set by the setup hook's steps once they exist:
  // the tray redraw (any thread; never fails) ...
  std::function<void()> on_tray_update;
  // ... and the test notification. Without one, the fixed test notification
  // goes straight to the notification plug-in.
  std::function<std::expected<void, AppError>()> on_send_test_notification;

 private:
  shell::App& app_;
};

}  // namespace glimmerdash::lib
