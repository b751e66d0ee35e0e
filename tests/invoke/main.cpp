// glimmerdash-invoke: runs commands through the real dispatcher for
// integration tests. Not installed; not a product feature.
//
//   glimmerdash-invoke [--endpoint SERVICE=URL]... COMMAND JSON [COMMAND JSON]...
//
// The state is created on the data folder of XDG_DATA_HOME. Each resolved
// value is printed on standard output as one JSON line; a rejection is printed
// on standard error and ends the run with status 1. Every emitted event is
// printed on standard error as one JSON line {"event": NAME, "payload": ...}.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cache/cache.hpp"
#include "commands/dispatch.hpp"
#include "models/json_depth.hpp"
#include "providers/clicky/clicky.hpp"
#include "providers/plausible/plausible.hpp"
#include "runtime/runtime.hpp"
#include "state/handle.hpp"
#include "state/state.hpp"

namespace {

using Json = nlohmann::ordered_json;
using namespace glimmerdash;

std::mutex g_err_mutex;

void err_line(const Json& j) {
  std::lock_guard lock(g_err_mutex);
  std::cerr << j.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
}

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::filesystem::path(v);
}

class HeadlessHandle : public AppHandle {
 public:
  void set_state(std::unique_ptr<AppState> s) { state_ = std::move(s); }
  std::expected<std::filesystem::path, std::string> app_data_dir() const override {
    return cache::default_app_data_dir();
  }
  std::optional<std::filesystem::path> download_dir() const override { return env_path("XDG_DOWNLOAD_DIR"); }
  std::optional<std::filesystem::path> home_dir() const override { return env_path("HOME"); }
  std::expected<void, std::string> emit(std::string_view event, const Json& payload) override {
    err_line(Json{{"event", std::string(event)}, {"payload", payload}});
    return {};
  }
  void tray_update() override {}
  std::expected<void, std::string> open_url(std::string_view url) override {
    err_line(Json{{"openUrl", std::string(url)}});
    return {};
  }
  std::expected<void, std::string> reveal_file(const std::filesystem::path& path) override {
    err_line(Json{{"revealFile", path.string()}});
    return {};
  }
  std::expected<void, AppError> send_test_notification() override {
    err_line(Json{{"notification", "Test notification from Glimmerdash"}});
    return {};
  }
  AppState& state() override { return *state_; }
  runtime::Runtime& runtime() override { return runtime_; }

 private:
  std::unique_ptr<AppState> state_;
  runtime::Runtime runtime_{4};
};

int usage() {
  std::cerr << "usage: glimmerdash-invoke [--endpoint clicky=URL|plausible=URL]... COMMAND JSON [COMMAND JSON]...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg != "--endpoint") break;
    if (i + 1 >= argc) return usage();
    std::string_view assignment = argv[++i];
    auto eq = assignment.find('=');
    if (eq == std::string_view::npos) return usage();
    std::string service(assignment.substr(0, eq)), url(assignment.substr(eq + 1));
    if (service == "clicky") {
      providers::clicky::set_endpoints_for_testing({url, url});
    } else if (service == "plausible") {
      providers::plausible::set_endpoints_for_testing({url});
    } else {
      std::cerr << "unknown service for --endpoint: " << service << "\n";
      return 2;
    }
  }
  if ((argc - i) % 2 != 0 || i >= argc) return usage();

  HeadlessHandle handle;
  auto state = AppState::create(handle);
  if (!state) {
    std::cerr << "Glimmerdash could not start: " << state.error().message() << "\n";
    return 1;
  }
  handle.set_state(std::move(*state));

  for (; i + 1 < argc; i += 2) {
    std::string command = argv[i];
    Json args(Json::value_t::discarded);
    try {
      args = models::parse_json_bounded(argv[i + 1]);
    } catch (const std::exception&) {
    }
    if (args.is_discarded()) {
      std::cerr << "not a JSON value: " << argv[i + 1] << "\n";
      return 2;
    }
    // The reply may run on a worker after this loop has moved on to the next
    // command, so its slot lives on the heap, owned by the reply.
    struct Slot {
      std::promise<std::expected<Json, Json>> answered;
      std::once_flag once;
    };
    auto slot = std::make_shared<Slot>();
    auto future = slot->answered.get_future();
    commands::command_handler(handle, command, args, [slot](std::expected<Json, Json> a) {
      std::call_once(slot->once, [&] { slot->answered.set_value(std::move(a)); });
    });
    auto answer = future.get();
    if (!answer) {
      err_line(answer.error());
      return 1;
    }
    std::cout << answer->dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
  }
  return 0;
}
