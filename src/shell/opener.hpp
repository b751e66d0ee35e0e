#pragma once
// The opener plug-in: web addresses to the desktop's default handler (within
// the URL scope for pages), files shown in the file manager, and the page
// script that hands new-window and Ctrl/Shift link clicks to it.
#include <filesystem>
#include <functional>

#include "shell/shell.hpp"

namespace glimmerdash::shell {

class OpenerPlugin : public Plugin {
 public:
  // Opens a URI with the desktop's default handler; never through a shell.
  using Launcher = std::function<Result<void>(const std::string& uri)>;
  // Asks the file manager to show a file (selected in its folder).
  using Revealer = std::function<Result<void>(const std::filesystem::path& file)>;

  explicit OpenerPlugin(bool intercept_links = true);
  OpenerPlugin(const OpenerPlugin&) = delete;
  OpenerPlugin& operator=(const OpenerPlugin&) = delete;
  std::string_view name() const override { return "opener"; }
  Result<void> start(App& app) override;
  std::vector<std::string> init_scripts() const override;
  std::vector<std::string> commands() const override;
  void invoke(Invocation inv) override;

  // For the program itself: no scope check.
  Result<void> open_url(const std::string& url);
  // For pages: the opener's global scope of the permission table applies;
  // a URL outside it fails with an error naming the URL.
  Result<void> open_url_in_scope(const std::string& url);
  Result<void> reveal(const std::filesystem::path& file);

  // Tests replace what actually reaches the desktop.
  void set_launcher(Launcher launcher) { launcher_ = std::move(launcher); }
  void set_revealer(Revealer revealer) { revealer_ = std::move(revealer); }

  // Tests reach a file manager on a bus of their own; empty means the session bus.
  void set_bus_address(std::string address) { bus_address_ = std::move(address); }

  static Result<void> launch_default(const std::string& uri);
  // org.freedesktop.FileManager1.ShowItems on the bus, else the folder opened
  // with `launcher` (the desktop's default handler for folders).
  static Result<void> reveal_in_file_manager(const std::filesystem::path& file, const std::string& bus_address,
                                             const Launcher& launcher);

 private:
  bool intercept_links_;
  App* app_ = nullptr;
  Launcher launcher_;
  Revealer revealer_;
  std::string bus_address_;
};

}  // namespace glimmerdash::shell
