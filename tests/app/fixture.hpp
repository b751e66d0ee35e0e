#pragma once
// The desktop program's background services in a real shell: a private
// session bus for the whole test program, a notification service on it
// (python3-dbusmock), a shell without windows whose event loop runs on the
// test's thread while the scenario runs on a thread of its own, and a real
// store in a temporary folder.
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cache/cache.hpp"
#include "lib/desktop_handle.hpp"
#include "log/log.hpp"
#include "models/models.hpp"
#include "providers/http/client.hpp"
#include "secrets/secrets.hpp"
#include "shell/notification.hpp"
#include "shell/shell.hpp"
#include "state/state.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace glimmerdash::testing {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

inline pid_t spawn_process(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Its output would only clutter the test's own.
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &quiet, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  return rc == 0 ? pid : 0;
}

inline void end_process(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// Its own session bus, so that test programs running side by side never
// share a notification service. Started before any test touches the bus.
class PrivateBus : public ::testing::Environment {
 public:
  void SetUp() override {
    // Without the accessibility bridge GTK starts in a fraction of the time.
    ::setenv("GTK_A11Y", "none", 0);
    FILE* out = ::popen("dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 2>/dev/null", "r");
    if (!out) return;
    char line[512];
    std::string address, pid;
    if (std::fgets(line, sizeof line, out)) address = line;
    if (std::fgets(line, sizeof line, out)) pid = line;
    ::pclose(out);
    while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();
    if (address.empty()) return;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    pid_ = static_cast<pid_t>(std::atoi(pid.c_str()));
  }
  void TearDown() override {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }

 private:
  pid_t pid_ = 0;
};

inline ::testing::Environment* const kPrivateBus = ::testing::AddGlobalTestEnvironment(new PrivateBus);

// One notification as the service received it.
struct Shown {
  std::string app;
  std::string summary;
  std::string body;
};

// A python3-dbusmock service on the private bus: owns `name` and answers
// dbusmock's own interface at `path`.
class MockService {
 public:
  MockService(std::string name, std::string path) : name_(std::move(name)), path_(std::move(path)) {}
  ~MockService() { stop(); }
  MockService(const MockService&) = delete;
  MockService& operator=(const MockService&) = delete;

  // `args`: what follows `python3 -m dbusmock` (a template, or the interface to mock).
  bool start(const std::vector<std::string>& args) {
    if (pid_) return true;
    std::vector<std::string> argv{"/usr/bin/python3", "-m", "dbusmock"};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = spawn_process(argv);
    if (!pid_) return false;
    for (int i = 0; i < 100; ++i) {
      if (owned()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  void stop() {
    end_process(pid_);
    pid_ = 0;
    for (int i = 0; i < 100 && owned(); ++i) std::this_thread::sleep_for(20ms);
  }
  // A method of org.freedesktop.DBus.Mock (AddMethod, EmitSignal, GetCalls...); takes `params`.
  GVariant* call(const char* method, GVariant* params) {
    if (!bus()) return nullptr;
    return g_dbus_connection_call_sync(bus(), name_.c_str(), path_.c_str(), "org.freedesktop.DBus.Mock", method, params,
                                       nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  }

 private:
  static GDBusConnection* bus() {
    static GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return conn;
  }
  bool owned() {
    if (!bus()) return false;
    GVariant* r = g_dbus_connection_call_sync(bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name_.c_str()),
                                              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!r) return false;
    gboolean has = FALSE;
    g_variant_get(r, "(b)", &has);
    g_variant_unref(r);
    return has;
  }
  std::string name_;
  std::string path_;
  pid_t pid_ = 0;
};

// The desktop's notification service, a dbusmock on the private bus.
class NotifyService {
 public:
  bool start() { return mock_.start({"--template", "notification_daemon"}); }
  void stop() { mock_.stop(); }

  // From now on every Notify call fails with this reason.
  bool refuse(const std::string& reason) {
    std::string code = "raise dbus.exceptions.DBusException('" + reason +
                       "', name='org.freedesktop.Notifications.Error.Refused')";
    return mock_.call("AddMethod", g_variant_new("(sssss)", "org.freedesktop.Notifications", "Notify",
                                                 "susssasa{sv}i", "u", code.c_str())) != nullptr;
  }

  std::vector<Shown> shown() {
    std::vector<Shown> out;
    GVariant* reply = mock_.call("GetCalls", nullptr);
    if (!reply) return out;
    GVariantIter* calls = nullptr;
    g_variant_get(reply, "(a(tsav))", &calls);
    guint64 when = 0;
    const char* method = nullptr;
    GVariantIter* args = nullptr;
    while (g_variant_iter_loop(calls, "(t&sav)", &when, &method, &args)) {
      if (std::string(method) != "Notify") continue;
      std::vector<std::string> texts;
      GVariant* arg = nullptr;
      GVariantIter* copy = g_variant_iter_copy(args);
      while ((arg = g_variant_iter_next_value(copy))) {
        GVariant* inner = g_variant_get_variant(arg);
        texts.push_back(g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING) ? g_variant_get_string(inner, nullptr) : "");
        g_variant_unref(inner);
        g_variant_unref(arg);
      }
      g_variant_iter_free(copy);
      if (texts.size() >= 5) out.push_back({texts[0], texts[3], texts[4]});
    }
    g_variant_iter_free(calls);
    g_variant_unref(reply);
    return out;
  }

 private:
  MockService mock_{"org.freedesktop.Notifications", "/org/freedesktop/Notifications"};
};

// Every log line with the moment it was written.
class TimedLog {
 public:
  struct Line {
    std::chrono::steady_clock::time_point at;
    log::Level level;
    std::string target;
    std::string message;
  };
  TimedLog() {
    log::set_sink([this](log::Level level, std::string_view target, std::string_view message) {
      std::lock_guard lock(mutex_);
      lines_.push_back({std::chrono::steady_clock::now(), level, std::string(target), std::string(message)});
    });
  }
  ~TimedLog() { log::set_sink(nullptr); }
  TimedLog(const TimedLog&) = delete;
  TimedLog& operator=(const TimedLog&) = delete;

  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<Line> matching(std::string_view target, std::string_view prefix) const {
    std::vector<Line> out;
    for (auto& l : lines())
      if (l.target == target && l.message.starts_with(prefix)) out.push_back(l);
    return out;
  }
  std::vector<std::string> messages(std::string_view target) const {
    std::vector<std::string> out;
    for (auto& l : lines())
      if (l.target == target) out.push_back(l.message);
    return out;
  }
  bool has(std::string_view target, std::string_view message, std::optional<log::Level> level = {}) const {
    for (auto& l : lines())
      if (l.target == target && l.message == message && (!level || l.level == *level)) return true;
    return false;
  }
  // Waits until `count` lines of the target start with `prefix`.
  bool wait_for(std::string_view target, std::string_view prefix, std::size_t count = 1,
                std::chrono::milliseconds limit = 5000ms) const {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (matching(target, prefix).size() >= count) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

// What a scenario works with.
struct Desktop {
  shell::App& app;
  lib::DesktopHandle& handle;
  AppState& state;
};

// Runs fn on the GUI thread and waits for it.
inline void on_gui(shell::App& app, std::function<void()> fn) {
  std::promise<void> done;
  app.run_on_main([&] {
    fn();
    done.set_value();
  });
  done.get_future().wait();
}

// Polls until the predicate holds.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 5000ms) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

inline std::unique_ptr<AppState> make_state(const std::filesystem::path& data_dir) {
  auto conn = cache::open(data_dir);
  if (!conn) {
    ADD_FAILURE() << "store: " << conn.error().debug();
    return nullptr;
  }
  auto http = providers::http::HttpClient::create();
  if (!http) {
    ADD_FAILURE() << "http client: " << http.error();
    return nullptr;
  }
  secrets::Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 5 + 3);
  return std::make_unique<AppState>(conn->release(), *http, secrets::SecretStore(key));
}

// The status with which a scenario's end stops the shell (quitting gives 0).
inline constexpr int kScenarioDone = 77;

struct DesktopOptions {
  bool notification_plugin = true;
  // Runs on the GUI thread in the setup hook, after the state is managed.
  std::function<void(Desktop&)> setup;
  // Whether the scenario's end stops the shell (with kScenarioDone).
  bool exit_at_end = true;
  // A window "main" with a small page (a real web view).
  bool window = false;
};

// The window's page, Brotli-compressed, kept for the whole program.
inline std::shared_ptr<shell::EmbeddedAssetTable> page_assets() {
  static const std::vector<std::uint8_t>* blob = [] {
    const std::string page = "<!doctype html><html><head><title>Glimmerdash</title></head><body></body></html>";
    auto* out = new std::vector<std::uint8_t>(BrotliEncoderMaxCompressedSize(page.size()) + 64);
    std::size_t size = out->size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, page.size(),
                          reinterpret_cast<const std::uint8_t*>(page.data()), &size, out->data());
    out->resize(size);
    return out;
  }();
  shell::EmbeddedFile file{"/index.html", blob->data(), blob->size()};
  return std::make_shared<shell::EmbeddedAssetTable>(std::span<const shell::EmbeddedFile>(&file, 1));
}

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (run under xvfb-run)";
  }

  using Options = DesktopOptions;

  // Runs the scenario while a real shell without windows runs; answers the exit status.
  int desktop(std::function<void(Desktop&)> scenario, Options options = {}) {
    shell::Builder b;
    if (options.notification_plugin) b.plugin(std::make_unique<shell::NotificationPlugin>("Glimmerdash"));
    std::thread worker;
    b.setup([&](shell::App& app) -> shell::Result<void> {
      auto handle = std::make_shared<lib::DesktopHandle>(app);
      app.manage(handle);
      std::shared_ptr<AppState> state = make_state(dir.path() / "data");
      if (!state) return std::unexpected(std::string("no state"));
      app.manage(state);
      auto* d = new Desktop{app, *handle, *state};  // lives as long as the shell, which is never freed
      if (options.setup) options.setup(*d);
      worker = std::thread([d, scenario, exit_at_end = options.exit_at_end] {
        scenario(*d);
        if (exit_at_end) d->app.exit(kScenarioDone);
      });
      return {};
    });
    shell::Context ctx;
    ctx.identity = {"Glimmerdash", "3.0.1", "com.glimmerdash.app", "test"};
    ctx.assets = std::make_shared<shell::EmbeddedAssetTable>();
    if (options.window) {
      shell::WindowConfig w;
      w.label = "main";
      w.title = "Glimmerdash";
      ctx.windows = {w};
      ctx.csp = "default-src 'self'";
      ctx.assets = page_assets();
    }
    auto status = b.run(std::move(ctx));
    if (worker.joinable()) worker.join();
    EXPECT_TRUE(status.has_value()) << (status ? "" : status.error().text);
    return status ? *status : -1;
  }

  // ---- Store helpers (each takes the store lock for itself) ----

  static std::string add_site(AppState& state, const std::string& name, bool favorite = false) {
    auto db = state.db();
    EXPECT_TRUE(db.has_value());
    std::string ref = cache::new_uuid_v4();
    // A login row without stored secrets: a refresh skips the site without
    // reaching any service.
    EXPECT_TRUE(cache::insert_credential(*db, ref, models::Provider::Clicky, "test").has_value());
    cache::NewSiteInput in;
    in.provider = models::Provider::Clicky;
    in.provider_site_id = name + "-id";
    in.name = name;
    in.domain = name + ".example";
    in.credentials = ref;
    in.is_favorite = favorite;
    auto site = cache::insert_site(*db, in);
    EXPECT_TRUE(site.has_value()) << (site ? "" : site.error().debug());
    return site ? site->id : "";
  }

  static void put_snapshot(AppState& state, const std::string& site_id, const models::DateRange& range,
                           std::uint64_t visitors, std::chrono::system_clock::time_point fetched,
                           std::optional<std::uint32_t> online = std::nullopt) {
    models::AnalyticsSnapshot s;
    s.site_id = site_id;
    s.fetched_at = models::format_rfc3339(fetched);
    s.date_range = range;
    s.detail = models::SnapshotDetail::Overview;
    s.metrics.visitors = visitors;
    s.metrics.visitors_online = online;
    auto db = state.db();
    ASSERT_TRUE(db.has_value());
    auto put = cache::put_snapshot(*db, s);
    ASSERT_TRUE(put.has_value()) << put.error().debug();
  }

  static void change_settings(AppState& state, const std::function<void(AppSettings&)>& change) {
    auto db = state.db();
    ASSERT_TRUE(db.has_value());
    auto s = cache::load_settings(*db);
    ASSERT_TRUE(s.has_value());
    change(*s);
    ASSERT_TRUE(cache::save_settings(*db, *s).has_value());
  }

  static void sql(AppState& state, const std::string& statement) {
    auto db = state.db();
    ASSERT_TRUE(db.has_value());
    auto done = cache::exec(*db, statement.c_str());
    ASSERT_TRUE(done.has_value()) << done.error().debug();
  }

  // A settings document that cannot be read: every settings read fails.
  static void break_settings(AppState& state) {
    sql(state, "INSERT INTO settings (key, value) VALUES ('app_settings', 'not json') "
               "ON CONFLICT (key) DO UPDATE SET value = excluded.value");
  }

  static std::int64_t count(AppState& state, const std::string& query) {
    auto db = state.db();
    EXPECT_TRUE(db.has_value());
    auto st = cache::Statement::prepare(*db, query);
    EXPECT_TRUE(st.has_value());
    auto row = st->step();
    EXPECT_TRUE(row.has_value() && *row);
    auto n = st->integer(0);
    return n ? *n : -1;
  }

  TempDir dir;
};

}  // namespace glimmerdash::testing
