/*
 * Starts the desktop program. run tunes the store library, gathers start-up options, assembles the
 * builder with plug-ins, the setup hook and the command handler, builds the context on a dedicated
 * thread, then runs the event loop. The setup hook manages a DesktopHandle, then the AppState,
 * before the tray and scheduler steps run, and the command handler relies on that handle. Every
 * exit goes through stop.
 */
#include "lib/run.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "build_config.hpp"
#include "cache/cache.hpp"
#include "commands/dispatch.hpp"
#include "lib/context.hpp"
#include "lib/desktop_handle.hpp"
#include "lib/embedded_assets.hpp"
#include "shell/autostart.hpp"
#include "shell/file_log.hpp"
#include "shell/notification.hpp"
#include "shell/opener.hpp"
#include "shell/store.hpp"
#include "shell/updater.hpp"
#include "state/state.hpp"

namespace glimmerdash {
namespace lib {
namespace {

std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

[[noreturn]] void stop(int status) {
  // _exit skips stdio flushing and destructors, so buffered output such as a failure message is
  // flushed first.
  std::fflush(nullptr);
  // Worker threads may still be inside a refresh; nothing is left to save
  // (every log line is already written), so the process ends here.
  _exit(status);
}

bool automation_requested() {
  // Both an explicit flag and the environment switch: neither alone.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bool flag = false;
  std::size_t i = 0;
  bool first = true;
  while (i < all.size()) {
    std::size_t j = all.find('\0', i);
    if (j == std::string::npos) j = all.size();
    // The first entry is the program path and is skipped; an argument must equal "--automation"
    // exactly.
    if (!first && all.compare(i, j - i, "--automation") == 0) flag = true;
    first = false;
    i = j + 1;
  }
  const char* env = std::getenv("GLIMMERDASH_AUTOMATION");
  // The variable must be exactly "1"; values such as "true" do not count.
  return flag && env && std::strcmp(env, "1") == 0;
}

}  // namespace

std::optional<std::string> update_key_notice(std::string_view key) {
  // A key made only of whitespace counts as missing.
  if (!trim(key).empty()) return std::nullopt;
  return std::string("auto-update disabled: ") + kUpdateKeySetting +
         " was not set at build time, so this build cannot verify an update signature\n";
}

shell::Builder assemble(const StartupOptions& options, std::function<void(const std::string&)> notice) {
  shell::Builder b;
  shell::FileLogConfig log;
  // Without a data folder, the log keeps its default folder and the store gets an empty path.
  if (options.data_dir) log.dir = *options.data_dir / "logs";
  b.plugin(std::make_unique<shell::FileLogPlugin>(log));
  b.plugin(std::make_unique<shell::OpenerPlugin>(true));
  b.plugin(std::make_unique<shell::KeyValueStorePlugin>(options.data_dir ? *options.data_dir
                                                                         : std::filesystem::path()));
  b.plugin(std::make_unique<shell::NotificationPlugin>(kProductName));
  b.plugin(std::make_unique<shell::AutostartPlugin>("glimmerdash", kProductName));
  // Without a key, the updater plug-in is left out entirely and the notice goes to the callback,
  // if one was given.
  if (auto text = update_key_notice(options.update_key)) {
    if (notice) notice(*text);
  } else {
    b.plugin(std::make_unique<shell::UpdaterPlugin>(options.update_key, std::vector<std::string>{kUpdateEndpoint}));
  }
  b.setup([](shell::App& app) { return setup_hook(app, default_setup_steps()); });
  b.command_handler([](shell::App& app, std::string_view command, const shell::Json& args, shell::Reply reply) {
    auto* handle = app.try_state<DesktopHandle>();
    // The handle is the first thing setup_hook manages, so its absence means setup has not
    // finished; the command then gets an error reply instead of running.
    if (!handle) return reply(shell::error_value("command " + std::string(command) + " arrived before start-up ended"));
    commands::command_handler(*handle, command, args, std::move(reply));
  });
  return b;
}

shell::Result<shell::Context> build_context_on_thread(const std::string& update_key) {
  // Job lives in this stack frame and stays valid because the thread is joined before the function
  // returns.
  struct Job {
    std::string key;
    std::optional<shell::Result<shell::Context>> result;
  } job{update_key, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // If the stack size cannot be set, rc stays nonzero, no thread is created, and the error below
  // reports the cause.
  int rc = pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread{};
  if (rc == 0)
    rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
          // A captureless lambda converts to the plain function pointer that pthread_create needs.
          auto* j = static_cast<Job*>(p);
          pthread_setname_np(pthread_self(), "context-builder");
          shell::CspHashTable hashes;
          hashes.global_script = embedded::global_script_hashes();
          // The index page gets an empty per-page list; its scripts are covered by the global
          // hashes.
          hashes.script_per_page["/index.html"] = {};
          j->result = lib::build_context(embedded::files(), std::move(hashes), j->key);
          return nullptr;
        },
        &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  // Both a missing result and a failed build get the same prefix, with the builder's message
  // appended when there is one.
  if (!job.result || !*job.result)
    return std::unexpected("the generated application context failed during creation" +
                           (job.result ? ": " + job.result->error() : std::string()));
  return std::move(**job.result);
}

std::string startup_failure_text(const shell::RunError& error) {
  switch (error.kind) {
    case shell::RunError::Kind::Build: return "error while running Glimmerdash: " + error.text;
    case shell::RunError::Kind::Window: return "Failed to setup app: " + error.text;
    case shell::RunError::Kind::Setup:
      return "Failed to setup app: error encountered during setup hook: " + error.text;
  }
  // Reached only for a kind outside the three cases above; the raw text is used as is.
  return error.text;
}

shell::Result<void> setup_hook(shell::App& app, const SetupSteps& steps) {
  // The handle is managed first, so the command handler can find it, and AppState::create is given
  // a reference to it.
  auto handle = std::make_shared<DesktopHandle>(app);
  app.manage(handle);
  auto state = AppState::create(*handle);
  if (!state) return std::unexpected("Glimmerdash could not start: " + state.error().message());
  app.manage(std::shared_ptr<AppState>(std::move(*state)));
  // Each step is optional: an empty tray step is skipped, and a failing one stops setup with its
  // message.
  if (steps.tray_setup) {
    auto tray = steps.tray_setup(*handle);
    if (!tray) return std::unexpected("Glimmerdash could not create its tray icon: " + tray.error().message());
  }
  // The scheduler starts last, after the tray exists.
  if (steps.scheduler_spawn) steps.scheduler_spawn(*handle);
  return {};
}

}  // namespace lib

void run() {
  // Before anything in the process (the web view too) starts the store's library.
  (void)cache::tune_library();
  lib::StartupOptions options;
  options.update_key = build::kUpdatePublicKey;
  if (auto dir = cache::default_app_data_dir()) options.data_dir = *dir;
  options.automation = lib::automation_requested();
  shell::Builder builder = lib::assemble(options, [](const std::string& text) { std::fputs(text.c_str(), stderr); });

  // Built after the builder is assembled and before the loop runs; a failure exits with 101, like
  // other start-up errors.
  auto context = lib::build_context_on_thread(options.update_key);
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    lib::stop(101);
  }
  // The web view gets its own subfolder under the app's data folder, beside the logs.
  if (options.data_dir) context->webview_data_dir = *options.data_dir / "webview";
  context->automation = options.automation;

  auto status = builder.run(std::move(*context));
  if (!status) {
    std::fprintf(stderr, "%s\n", lib::startup_failure_text(status.error()).c_str());
    lib::stop(101);
  }
  // The event loop's own status becomes the exit status.
  lib::stop(*status);
}

}  // namespace glimmerdash
