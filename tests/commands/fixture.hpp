/*
 * RecordingHandle implements AppHandle over a real cache opened in the given folder, an HTTP
 * client and a secret store, and records each desktop request under one mutex, so tests can read
 * copies while runtime workers still write. Its public optional fields let a test make a desktop
 * call fail. invoke hands a command to commands::command_handler and blocks up to 60 seconds for
 * the callback, which may arrive on another thread. CommandsTest owns the temporary folder, the
 * handle and any fake services, and builds ok, err, login and site helpers on invoke, so tests set
 * up state through the same commands the app exposes.
 */
#pragma once
// The application handle as the commands see it, recording what they ask of
// the desktop, over a real store in a temporary folder; and a fixture that
// invokes commands through the dispatcher and waits for their answers.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cache/cache.hpp"
#include "commands/dispatch.hpp"
#include "providers/http/client.hpp"
#include "runtime/runtime.hpp"
#include "secrets/secrets.hpp"
#include "state/handle.hpp"
#include "state/state.hpp"
#include "support/temp_dir.hpp"

namespace glimmerdash::testing {

using Json = nlohmann::ordered_json;
using Answer = std::expected<Json, Json>;

// Each override either records its request or, when the matching error field is set, fails without
// recording; the lists and counters only grow during a test.
class RecordingHandle : public AppHandle {
 public:
  // Failures are reported with ADD_FAILURE and construction returns early, so the test records why
  // setup failed instead of throwing out of the fixture.
  explicit RecordingHandle(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {
    auto conn = cache::open(data_dir_);
    if (!conn) {
      ADD_FAILURE() << "store: " << conn.error().debug();
      return;
    }
    providers::http::ClientConfig config;
    // Bounds each request at ten seconds, so a fake service that stops answering makes the request
    // fail rather than stall the test.
    config.total_timeout = std::chrono::milliseconds(10000);
    auto http = providers::http::HttpClient::create(config);
    if (!http) {
      ADD_FAILURE() << "http client: " << http.error();
      return;
    }
    // The key is filled from its index alone, so every handle gets the same fixed key without any
    // outside source.
    secrets::Key key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    // release() hands the raw connection over to AppState.
    state_ = std::make_unique<AppState>(conn->release(), *http, secrets::SecretStore(key));
  }
  // Shutting the runtime down in the body runs before any member is destroyed, so queued or
  // running tasks end while state_ is still alive.
  ~RecordingHandle() override { runtime_.shutdown(); }

  std::expected<std::filesystem::path, std::string> app_data_dir() const override { return data_dir_; }
  std::optional<std::filesystem::path> download_dir() const override { return downloads; }
  std::optional<std::filesystem::path> home_dir() const override { return home; }
  // With emit_error set the event is refused and not recorded; otherwise it is appended under the
  // lock and waiters on cv_ are woken.
  std::expected<void, std::string> emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    if (emit_error) return std::unexpected(*emit_error);
    events_.emplace_back(std::string(event), payload);
    cv_.notify_all();
    return {};
  }
  void tray_update() override {
    std::lock_guard lock(mutex_);
    ++tray_updates_;
  }
  std::expected<void, std::string> open_url(std::string_view url) override {
    std::lock_guard lock(mutex_);
    if (open_error) return std::unexpected(*open_error);
    urls_.emplace_back(url);
    return {};
  }
  std::expected<void, std::string> reveal_file(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex_);
    if (reveal_error) return std::unexpected(*reveal_error);
    revealed_.push_back(path);
    return {};
  }
  // The call is counted even when notification_result holds an error, so a test can check the
  // attempt as well as the outcome.
  std::expected<void, AppError> send_test_notification() override {
    std::lock_guard lock(mutex_);
    ++notifications_;
    return notification_result;
  }
  AppState& state() override { return *state_; }
  runtime::Runtime& runtime() override { return runtime_; }

  // Each accessor copies under the lock, so a test can read while runtime workers are still
  // calling the overrides.
  std::vector<std::pair<std::string, Json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  int tray_updates() const {
    std::lock_guard lock(mutex_);
    return tray_updates_;
  }
  std::vector<std::string> urls() const {
    std::lock_guard lock(mutex_);
    return urls_;
  }
  std::vector<std::filesystem::path> revealed() const {
    std::lock_guard lock(mutex_);
    return revealed_;
  }
  int notifications() const {
    std::lock_guard lock(mutex_);
    return notifications_;
  }

  // What the desktop answers; set by tests.
  std::optional<std::filesystem::path> downloads;
  std::optional<std::filesystem::path> home;
  std::optional<std::string> emit_error;
  std::optional<std::string> open_error;
  std::optional<std::string> reveal_error;
  std::expected<void, AppError> notification_result{};

 private:
  std::filesystem::path data_dir_;
  std::unique_ptr<AppState> state_;
  // Mutable so the const accessors can lock it.
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, Json>> events_;
  int tray_updates_ = 0;
  std::vector<std::string> urls_;
  std::vector<std::filesystem::path> revealed_;
  int notifications_ = 0;
  runtime::Runtime runtime_{8};  // last member: its workers stop before the state goes
};

// Invokes a command and waits for its one answer (a second answer fails the test).
inline Answer invoke(AppHandle& handle, std::string_view command, const Json& args = Json::object()) {
  // Shared with the callback, which may run on a worker thread after invoke has already timed out
  // and returned; shared ownership keeps the box alive until then.
  struct Box {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Answer> answer;
    int count = 0;
  };
  auto box = std::make_shared<Box>();
  commands::command_handler(handle, command, args, [box](Answer a) {
    std::lock_guard lock(box->m);
    // Only the first answer is kept; later ones only raise count.
    if (++box->count == 1) box->answer = std::move(a);
    box->cv.notify_all();
  });
  std::unique_lock lock(box->m);
  // The predicate covers spurious wakeups and an answer given before the wait began, for example
  // one delivered synchronously inside command_handler.
  if (!box->cv.wait_for(lock, std::chrono::seconds(60), [&] { return box->answer.has_value(); })) {
    ADD_FAILURE() << "no answer for " << command;
    return std::unexpected(Json("no answer"));
  }
  return *box->answer;
}

class CommandsTest : public ::testing::Test {
 protected:
  // dir is declared before handle, so it is built first and its path is ready for the handle's
  // data folder.
  CommandsTest() : handle(dir.path() / "data") {}

  AppState& state() { return handle.state(); }

  Answer call(std::string_view command, const Json& args = Json::object()) { return invoke(handle, command, args); }
  Json ok(std::string_view command, const Json& args = Json::object()) {
    auto a = call(command, args);
    // The streamed message is evaluated only when the expectation fails, so a.error() is read only
    // when there is an error; a rejection yields null Json and the test goes on.
    EXPECT_TRUE(a.has_value()) << command << " rejected: " << a.error().dump();
    return a ? *a : Json();
  }
  Json err(std::string_view command, const Json& args = Json::object()) {
    auto a = call(command, args);
    // Likewise a->dump() is reached only when the command answered, that is when a holds a value.
    EXPECT_FALSE(a.has_value()) << command << " answered: " << a->dump();
    return a ? Json() : a.error();
  }
  static Json app_error(std::string_view kind, std::string_view message) {
    return Json{{"kind", kind}, {"message", message}};
  }

  // A stored login; answers its ref.
  std::string login(const std::string& provider, Json secrets, std::optional<std::string> label = std::nullopt) {
    Json args{{"provider", provider}, {"secrets", std::move(secrets)}};
    if (label) args["label"] = *label;
    // If store_credential rejects, ok answers null and get<std::string> throws, ending the test
    // there.
    return ok("store_credential", args).get<std::string>();
  }
  std::string clicky_login(const std::string& site_id, const std::string& key = "k") {
    return login("clicky", {{"site_id", site_id}, {"sitekey", key}});
  }
  std::string plausible_login(const std::string& domain) {
    return login("plausible", {{"api_key", "pk"}, {"site_id", domain}});
  }
  // A stored site; answers it.
  Json site(const std::string& provider, const std::string& provider_site_id, const std::string& name,
            const std::string& ref, bool favorite = false) {
    // The domain is built from the name, so name "Blog" gives domain "Blog.example".
    return ok("add_site", {{"input",
                            {{"provider", provider},
                             {"providerSiteId", provider_site_id},
                             {"name", name},
                             {"domain", name + ".example"},
                             {"credentials", ref},
                             {"isFavorite", favorite}}}});
  }

  // A fake service that lives until after the handle: the HTTP client's kept-alive
  // connections close first, so the fake's server stops at once.
  template <class T>
  T& service() {
    // Kept as shared_ptr<void>: the type is erased, but the deleter made here still runs T's
    // destructor.
    auto p = std::make_shared<T>();
    services_.push_back(p);
    return *p;
  }

  // Members are destroyed in reverse order: handle first, then the services, then the temporary
  // folder.
  TempDir dir;
  std::vector<std::shared_ptr<void>> services_;
  RecordingHandle handle;
};

}  // namespace glimmerdash::testing
