#pragma once
// Start-up: assembles the application on the shell and runs it.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "shell/shell.hpp"

namespace glimmerdash {

// Builds the application with its plug-ins, builds the context on its own
// thread, runs the event loop and ends the process: status 0 when the last
// window closes or the tray quits, 101 with a message when start-up fails.
[[noreturn]] void run();

namespace lib {

class DesktopHandle;

// The name of the build setting that carries the update-verification key.
inline constexpr const char* kUpdateKeySetting = "GLIMMERDASH_UPDATE_PUBKEY";

// The standard-error notice when the key is empty after trimming; none when
// a key was built in.
std::optional<std::string> update_key_notice(std::string_view key);

struct StartupOptions {
  std::string update_key;                               // as built in
  std::optional<std::filesystem::path> data_dir;        // the app's data folder, none when unknown
  bool automation = false;                              // WebDriver control
};

// Registers the plug-ins in their order (file log, opener, key-value store,
// desktop notifications, start at login, and self-update only with a key),
// the setup hook and the command handler. Writes the notice when the key is
// missing to `notice`.
shell::Builder assemble(const StartupOptions& options, std::function<void(const std::string&)> notice);

// The context, built on a thread of its own with an 8 MiB stack; the error is
// the whole failure text.
shell::Result<shell::Context> build_context_on_thread(const std::string& update_key);

// The text on standard error for a failed run.
std::string startup_failure_text(const shell::RunError& error);

// What the setup hook runs after the state is managed; the tray and the
// scheduler fill these in (setup_steps.cpp).
struct SetupSteps {
  // Creates the tray icon; its error stops start-up.
  std::function<AppResult<void>(DesktopHandle&)> tray_setup;
  // Starts the background refresh loop; returns at once.
  std::function<void(DesktopHandle&)> scheduler_spawn;
};
SetupSteps default_setup_steps();

// The setup hook: the application state, then the tray, then the scheduler.
shell::Result<void> setup_hook(shell::App& app, const SetupSteps& steps);

}  // namespace lib
}  // namespace glimmerdash
