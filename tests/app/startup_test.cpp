// Start-up: the built-in context, the permission table, the setup hook, the
// desktop handle and the program's exit texts.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "cache/cache.hpp"
#include "cache/sql.hpp"
#include "lib/context.hpp"
#include "lib/desktop_handle.hpp"
#include "lib/run.hpp"
#include "shell/autostart.hpp"
#include "shell/internal.hpp"
#include "shell/notification.hpp"
#include "shell/opener.hpp"
#include "shell/store.hpp"
#include "shell/updater.hpp"
#include "state/state.hpp"
#include "support/temp_dir.hpp"

namespace glimmerdash::lib {
namespace {

using glimmerdash::testing::TempDir;
template <class T>
using Result = shell::Result<T>;

// Builds the CSP hash source for a script body: SHA-256 over its bytes, base64 of the 32-byte
// digest, wrapped as 'sha256-…' with the single quotes a policy needs. The result must match the
// index's script-src text for the served module byte for byte.
std::string sha256_source(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char b64[64] = {};
  // EVP_EncodeBlock writes 4 characters for every 3 input bytes, padded, plus a NUL it does not
  // count, so a 32-byte digest gives n = 4 × 11 = 44, well inside the 64-byte buffer.
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

// Pins the built-in manifest. The two policies are pinned only by their lengths, so a change that
// alters either length fails here. The main window is pinned field by field: label, page, title,
// sizes and flags.
TEST(Manifest, PoliciesAndWindowAreAsBuiltIn) {
  EXPECT_EQ(std::string(kContentSecurityPolicy).size(), 268u);
  EXPECT_EQ(std::string(kDevContentSecurityPolicy).size(), 326u);
  auto w = main_window();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "Glimmerdash");
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 860);
  EXPECT_EQ(w.min_width, 900);
  EXPECT_EQ(w.min_height, 600);
  EXPECT_FALSE(w.max_width);
  EXPECT_TRUE(w.create_at_start && w.visible && w.focus && w.decorations && w.resizable);
  EXPECT_FALSE(w.center || w.maximized || w.fullscreen || w.private_browsing || w.zoom_hotkeys);
  // ASSERT stops the test before the icon is dereferenced when there is none.
  ASSERT_TRUE(w.icon);
  EXPECT_EQ(w.icon->width, 32);
  // 32 pixels wide with 4096 RGBA bytes means 4096 / (32 × 4) = 32 rows, a square icon.
  EXPECT_EQ(w.icon->rgba.size(), 4096u);
}

// Accepted: three numeric parts, optionally with a pre-release after '-' and build data after '+'.
// Refused: two or four parts, a leading zero, a non-numeric part, empty text, an empty
// pre-release, a numeric pre-release part with a leading zero and a 'v' prefix.
TEST(Manifest, VersionsAreCheckedAsSemanticVersions) {
  for (const char* ok : {"3.0.1", "0.0.0", "1.2.3-beta.1", "1.2.3+build.5", "10.20.30-rc.1+x"})
    EXPECT_TRUE(is_semver(ok)) << ok;
  for (const char* no : {"3.0", "3.0.1.2", "03.0.1", "3.0.x", "", "3.0.1-", "3.0.1-01", "v3.0.1"})
    EXPECT_FALSE(is_semver(no)) << no;
}

// The default table grants 131 commands, each exactly once, to the local page in the window "main"
// and to no named webview. The per-plugin counts below add up to the same 131
// (8+4+5+22+8+1+12+4+28+3+16+2+14+4).
TEST(Permissions, TheWindowIsGrantedTheDefaultSetsOnly) {
  auto t = command_permissions();
  EXPECT_EQ(t.allowed.size(), 131u);
  EXPECT_TRUE(t.denied.empty());
  std::map<std::string, int> per_plugin;
  for (const auto& [name, grants] : t.allowed) {
    ASSERT_EQ(grants.size(), 1u) << name;
    EXPECT_EQ(grants[0].context, shell::PageContext::Local);
    EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"});
    EXPECT_TRUE(grants[0].webviews.empty());
    // The plugin is the text before the first '.'. A name without a dot would be counted whole,
    // because find then returns npos and substr keeps everything.
    ++per_plugin[name.substr(0, name.find('.'))];
  }
  const std::map<std::string, int> expected = {
      {"app", 8},   {"event", 4},     {"image", 5},  {"menu", 22},  {"path", 8},
      {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 28}, {"autostart", 3},
      {"notification", 16}, {"opener", 2}, {"store", 14}, {"updater", 4}};
  EXPECT_EQ(per_plugin, expected);
  // These commands exist but lie outside the default sets, so they must be refused even for the
  // main window.
  for (const char* refused : {"log.write", "opener.open_path", "window.start_dragging", "window.set_size",
                              "window.close", "app.hide", "app.set_theme", "webview.close"})
    EXPECT_FALSE(t.check(refused, "main", true)) << refused;
  // A grant holds only when both the window name and the last argument match. The same command
  // fails for window "other" and when that flag is false.
  EXPECT_TRUE(t.check("app.version", "main", true));
  EXPECT_FALSE(t.check("app.version", "other", true));
  EXPECT_FALSE(t.check("app.version", "main", false));
  // The scope's presence is asserted first, so the comparison below reads an entry the table
  // really holds.
  ASSERT_TRUE(t.global_scopes.count("opener"));
  EXPECT_EQ(t.global_scopes["opener"].allow,
            (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  // Own commands are never in the table.
  EXPECT_FALSE(t.allowed.count("fetch_overview"));
}

// Cross-checks the table against the plugins themselves: every granted name must appear in some
// plugin's commands(), so no grant names a command nothing answers. The plugins are built here
// only to read those lists.
TEST(Permissions, EveryGrantedCommandIsAnsweredByItsPlugin) {
  std::set<std::string> known;
  auto add = [&](const shell::Plugin& p) {
    for (auto& c : p.commands()) known.insert(c);
  };
  for (auto& p : shell::detail::make_core_plugins()) add(*p);
  add(shell::OpenerPlugin());
  add(shell::NotificationPlugin());
  add(shell::KeyValueStorePlugin("/nonexistent"));
  add(shell::AutostartPlugin("glimmerdash", "Glimmerdash"));
  add(shell::UpdaterPlugin("key", {}));
  for (const auto& [name, g] : command_permissions().allowed) EXPECT_TRUE(known.count(name)) << name;
}

// Builds the real context and serves its embedded assets as the window would. The index's policy
// must carry the module script's hash, and unknown paths must fall back to the index.
TEST(Context, BuiltOnItsThreadWithTheModuleHashInThePolicy) {
  auto ctx = build_context_on_thread("");
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->identity.version, "3.0.1");
  EXPECT_EQ(ctx->identity.identifier, "com.glimmerdash.app");
  ASSERT_EQ(ctx->windows.size(), 1u);
  ASSERT_TRUE(ctx->assets);
  EXPECT_EQ(ctx->plugin_settings["updater"]["endpoints"][0], "https://updates.glimmerdash.app/updates/latest.json");

  // serve_asset takes the path as the page asks for it; "/" must yield the index with its policy
  // attached.
  auto index = shell::serve_asset(*ctx->assets, ctx->csp_hashes, ctx->csp, "/");
  ASSERT_TRUE(index);
  std::smatch m;
  // Captures the src of the first script tag whose type="module" comes before src in the tag. A
  // tag with those attributes the other way round would not match.
  std::regex module(R"re(<script[^>]*type="module"[^>]*src="([^"]+)")re");
  ASSERT_TRUE(std::regex_search(index->body, m, module)) << index->body;
  auto script = shell::serve_asset(*ctx->assets, ctx->csp_hashes, ctx->csp, m[1].str());
  ASSERT_TRUE(script);
  // An unknown path also returns the index, so comparing the key shows the module was served as
  // its own file.
  EXPECT_EQ(script->key, m[1].str()) << "the module is a file of its own, not the index fallback";
  // Only the index carries a policy; the script is served without one.
  EXPECT_FALSE(script->csp);
  ASSERT_TRUE(index->csp);
  // The hash is recomputed from the served body, so any change to the bundled script must show up
  // in the index's script-src.
  EXPECT_NE(index->csp->find("script-src 'self' " + sha256_source(script->body) + ";"), std::string::npos)
      << *index->csp;
  // Every other directive is sent as configured.
  EXPECT_NE(index->csp->find("connect-src 'self' ipc: http://ipc.localhost; object-src 'none'"), std::string::npos);
  // A deep link with no matching file gets the index and the very same policy text.
  auto deep = shell::serve_asset(*ctx->assets, ctx->csp_hashes, ctx->csp, "/site/abc");
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->key, "/index.html");
  EXPECT_EQ(deep->csp, index->csp);
}

// A blank or whitespace-only update key yields the notice. Any other key yields nullopt, so
// nothing is printed.
TEST(StartupTexts, UpdateKeyNoticeAndFailureTexts) {
  const std::string notice =
      "auto-update disabled: GLIMMERDASH_UPDATE_PUBKEY was not set at build time, so this build cannot verify an "
      "update signature\n";
  EXPECT_EQ(update_key_notice(""), notice);
  EXPECT_EQ(update_key_notice("  \n\t \n"), notice);
  EXPECT_EQ(update_key_notice(" dW50cnVzdGVkIGNvbW1lbnQ= \n"), std::nullopt);

  using K = shell::RunError::Kind;
  // The prefix is chosen by the kind alone; Setup stacks the hook prefix onto the setup prefix.
  // The program tests below look for these same texts on standard error.
  EXPECT_EQ(startup_failure_text({K::Build, "log: could not open"}), "error while running Glimmerdash: log: could not open");
  EXPECT_EQ(startup_failure_text({K::Window, "no display"}), "Failed to setup app: no display");
  EXPECT_EQ(startup_failure_text({K::Setup, "Glimmerdash could not start: X"}),
            "Failed to setup app: error encountered during setup hook: Glimmerdash could not start: X");
}

// assemble runs only for what it writes through the sink, and its result is dropped. A blank key
// makes it write the notice; a non-blank key makes it write nothing at all.
TEST(StartupTexts, SelfUpdateIsRegisteredOnlyWithAKey) {
  std::string written;
  StartupOptions opts;
  opts.update_key = " \n ";
  (void)assemble(opts, [&](const std::string& t) { written += t; });
  EXPECT_NE(written.find("auto-update disabled: "), std::string::npos);
  written.clear();
  opts.update_key = "a-key";
  (void)assemble(opts, [&](const std::string& t) { written += t; });
  EXPECT_EQ(written, "");
}

// A shell App without GTK: enough for the setup hook and the handle.
class FakeApp final : public shell::App {
 public:
  // Returns a default-constructed context.
  const shell::Context& context() const override { return ctx_; }
  // Runs the function at once on the caller's thread, and on_main_thread always answers yes, so
  // code that hops to the main thread runs synchronously here.
  void run_on_main(std::function<void()> fn) override { fn(); }
  bool on_main_thread() const override { return true; }
  // Records each event and payload in emitted, in order, and always succeeds. The tests read this
  // list back to see what the handle sent.
  shell::Result<void> emit(std::string_view e, const shell::Json& p) override {
    emitted.emplace_back(std::string(e), p);
    return {};
  }
  // Ignores the target and records the event as a plain emit.
  shell::Result<void> emit_to(std::string_view, std::string_view e, const shell::Json& p) override { return emit(e, p); }
  // Never calls the listener back, and hands out 1 for every registration.
  shell::ListenerId listen(std::string, std::function<void(const shell::Json&)>) override { return 1; }
  void unlisten(shell::ListenerId) override {}
  // There is no window here, and creating a tray always fails, so the code under test must cope
  // with both.
  std::shared_ptr<shell::Window> window(std::string_view) override { return nullptr; }
  shell::Result<std::shared_ptr<shell::TrayIcon>> create_tray(shell::TrayOptions) override {
    return std::unexpected(std::string("no tray here"));
  }
  std::shared_ptr<shell::TrayIcon> tray_by_id(std::string_view) override { return nullptr; }
  runtime::Runtime& runtime() override { return rt_; }
  void exit(int) override {}
  std::vector<shell::Plugin*> plugins() override { return {}; }
  std::vector<std::pair<std::string, shell::Json>> emitted;

 protected:
  // State holds one value per type_index; putting the same type again replaces the earlier value.
  void put_state(std::type_index t, std::shared_ptr<void> v) override { state_[t] = std::move(v); }
  // A type that was never put yields nullptr rather than throwing.
  std::shared_ptr<void> get_state(std::type_index t) override {
    auto it = state_.find(t);
    return it == state_.end() ? nullptr : it->second;
  }

 private:
  shell::Context ctx_;
  runtime::Runtime rt_{1};
  std::map<std::type_index, std::shared_ptr<void>> state_;
};

// Sets an environment variable for the guard's lifetime, then restores the earlier value, or
// removes the variable if it had none. name_ is kept as a pointer, so the name must outlive the
// guard.
class EnvGuard {
 public:
  EnvGuard(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv runs, because a pointer returned by getenv may not
    // stay valid once the environment changes.
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvGuard() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Runs the real setup hook with stubbed tray and scheduler steps to pin their order. The
// application state is managed before the tray step, the scheduler starts last, and the store file
// is created under XDG_DATA_HOME/<identifier>.
TEST(SetupHook, StateThenTrayThenScheduler) {
  TempDir tmp;
  EnvGuard data("XDG_DATA_HOME", tmp.path().string());
  FakeApp app;
  std::vector<std::string> order;
  SetupSteps steps;
  steps.tray_setup = [&](DesktopHandle& h) -> AppResult<void> {
    // try_state at this point shows whether the state was put before the tray step ran.
    order.push_back(h.app().try_state<AppState>() ? "tray with state" : "tray without state");
    return {};
  };
  steps.scheduler_spawn = [&](DesktopHandle&) { order.push_back("scheduler"); };
  auto r = setup_hook(app, steps);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(order, (std::vector<std::string>{"tray with state", "scheduler"}));
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "com.glimmerdash.app" / "glimmerdash.db"));
  // The hook also puts a DesktopHandle into the app's state; its data folder and its emit both go
  // through the same app.
  ASSERT_TRUE(app.try_state<DesktopHandle>());
  auto* handle = app.try_state<DesktopHandle>();
  EXPECT_EQ(*handle->app_data_dir(), tmp.path() / "com.glimmerdash.app");
  // emit on the handle reaches FakeApp::emit, so the first recorded event is this one.
  ASSERT_TRUE(handle->emit("site-refreshed", {{"siteId", "a"}, {"row", nullptr}}));
  EXPECT_EQ(app.emitted.at(0).first, "site-refreshed");
}

// A failing step stops the hook with a message naming that step. Steps already done stay done, and
// later steps do not run.
TEST(SetupHook, FailuresCarryTheirTexts) {
  TempDir tmp;
  {
    // The tray fails: the state is already managed, the scheduler never starts.
    EnvGuard data("XDG_DATA_HOME", tmp.path().string());
    FakeApp app;
    bool scheduler = false;
    SetupSteps steps;
    steps.tray_setup = [](DesktopHandle&) -> AppResult<void> {
      return std::unexpected(AppError::internal("the tray icon is not registered"));
    };
    steps.scheduler_spawn = [&](DesktopHandle&) { scheduler = true; };
    auto r = setup_hook(app, steps);
    ASSERT_FALSE(r);
    // The tray step's error comes back prefixed with the tray text.
    EXPECT_EQ(r.error(), "Glimmerdash could not create its tray icon: the tray icon is not registered");
    EXPECT_TRUE(app.try_state<AppState>());
    EXPECT_FALSE(scheduler);
  }
  {
    // The store cannot be opened: nothing after it runs.
    std::filesystem::create_directories(tmp.path() / "bad" / "com.glimmerdash.app" / "glimmerdash.db");
    EnvGuard data("XDG_DATA_HOME", (tmp.path() / "bad").string());
    FakeApp app;
    bool tray = false;
    SetupSteps steps;
    steps.tray_setup = [&](DesktopHandle&) -> AppResult<void> {
      tray = true;
      return {};
    };
    auto r = setup_hook(app, steps);
    ASSERT_FALSE(r);
    // rfind at position 0 checks only that the message starts with the prefix; the rest comes from
    // the store error.
    EXPECT_EQ(r.error().rfind("Glimmerdash could not start: ", 0), 0u) << r.error();
    EXPECT_FALSE(tray);
    // The state is not managed when the store did not open.
    EXPECT_FALSE(app.try_state<AppState>());
  }
}

// GLib keeps the home and configuration folders of its first call, so each
// case runs in a child process of its own.
std::optional<std::filesystem::path> download_dir_with(const std::string& user_dirs, const TempDir& tmp) {
  // The user-dirs file is rewritten with trunc on each call, so the second case never sees the
  // first one's entry.
  auto config = tmp.path() / "config";
  std::filesystem::create_directories(config);
  std::ofstream(config / "user-dirs.dirs", std::ios::trunc) << user_dirs;
  auto answer = tmp.path() / "answer.txt";
  // The child sets HOME and XDG_CONFIG_HOME before its first GLib call, so its answer reflects
  // this file. The parent's GLib state is untouched.
  pid_t pid = fork();
  if (pid == 0) {
    setenv("HOME", tmp.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    FakeApp app;
    DesktopHandle handle(app);
    auto dir = handle.download_dir();
    // The answer goes through a file because the child's memory is gone once it exits; "(none)"
    // marks an absent folder.
    std::ofstream(answer) << (dir ? dir->string() : std::string("(none)"));
    // _exit skips the child's atexit handlers and test teardown, which belong to the parent.
    _exit(0);
  }
  int status = 0;
  // The answer file is read only after the child has ended.
  waitpid(pid, &status, 0);
  std::ifstream in(answer);
  std::string text;
  std::getline(in, text);
  // Only the first line is read; it holds the whole path as the child wrote it.
  if (text == "(none)") return std::nullopt;
  return std::filesystem::path(text);
}

// $HOME in the file expands to the child's HOME, so the first case gives tmp/Fetched. A file
// naming only another folder gives no Downloads folder. home_dir is only checked to be present.
TEST(Handle, DownloadsFolderFollowsTheUserDirs) {
  TempDir tmp;
  EXPECT_EQ(download_dir_with("XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", tmp), tmp.path() / "Fetched");
  EXPECT_EQ(download_dir_with("XDG_DESKTOP_DIR=\"$HOME/Desk\"\n", tmp), std::nullopt) << "no Downloads folder named";
  FakeApp app;
  EXPECT_TRUE(DesktopHandle(app).home_dir());
}

// ---- The program itself ------------------------------------------------------

struct ProgramRun {
  // Stays -1 when the program did not exit normally, for example when a signal ended it.
  int status = -1;
  std::string err;
};

// Starts the built program through the shell with its own data and home folders, under timeout, so
// a program that keeps running is stopped after limit_secs. Standard output is dropped, and
// standard error is read back from home/stderr.txt.
ProgramRun run_program(const std::filesystem::path& data_home, const std::filesystem::path& home,
                       int limit_secs = 30) {
  // The program is found relative to this test binary: two folders up from it, then src/shell.
  auto exe = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "shell" /
             "glimmerdash";
  auto err_file = home / "stderr.txt";
  std::string cmd = "env XDG_DATA_HOME='" + data_home.string() + "' HOME='" + home.string() + "' timeout " +
                    std::to_string(limit_secs) + " '" +
                    exe.string() + "' >/dev/null 2>'" + err_file.string() + "'";
  int rc = std::system(cmd.c_str());
  ProgramRun out;
  // WEXITSTATUS gives the program's own status, or timeout's 124 when the time ran out.
  out.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  std::ifstream in(err_file);
  std::stringstream ss;
  ss << in.rdbuf();
  out.err = ss.str();
  return out;
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    // These tests open a window, so without a display they are skipped rather than failed.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  }
};

// A folder in the database's place makes the setup hook fail, with status 101 and the Setup-kind
// text on standard error. The notice is expected too, so the program under test must be built
// without an update key.
TEST_F(Program, AStoreThatCannotOpenStopsStartUpWithStatus101) {
  TempDir tmp;
  std::filesystem::create_directories(tmp.path() / "data" / "com.glimmerdash.app" / "glimmerdash.db");
  auto run = run_program(tmp.path() / "data", tmp.path());
  EXPECT_EQ(run.status, 101);
  EXPECT_NE(run.err.find("Failed to setup app: error encountered during setup hook: Glimmerdash could not start: "),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("auto-update disabled: GLIMMERDASH_UPDATE_PUBKEY"), std::string::npos);
  // The log folder was made and the file opened before the hook ran.
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "data" / "com.glimmerdash.app" / "logs" / "glimmerdash.log"));
}

// One unreadable stored row must not keep the program from opening, where the
// user can refresh (which replaces a snapshot) or clear the data. Nothing is
// deleted on the way.
TEST_F(Program, UnreadableStoredRowsDoNotStopStartUp) {
  // Each case holds one unreadable row, the warning the program must log for it, and a query that
  // counts that row after the run.
  struct Case {
    const char* what;
    const char* sql;
    const char* warning;
    const char* kept;  // counts the unreadable row afterwards
  };
  const Case cases[] = {
      {"today snapshot",
       "INSERT INTO snapshots (site_id, date_range, detail, fetched_at, payload) "
       "VALUES ('s1', 'today', 'overview', '2026-12-01T10:00:00+00:00', '{\"oops\":1}')",
       "ignoring the unreadable cached today snapshot of site s1 until the next refresh replaces it",
       "SELECT count(*) FROM snapshots WHERE payload = '{\"oops\":1}'"},
      {"7d snapshot",
       "INSERT INTO snapshots (site_id, date_range, detail, fetched_at, payload) "
       "VALUES ('s1', '7d', 'overview', '2026-12-01T10:00:00+00:00', '{\"oops\":1}')",
       "ignoring the unreadable cached 7d snapshot of site s1 until the next refresh replaces it",
       "SELECT count(*) FROM snapshots WHERE payload = '{\"oops\":1}'"},
      {"settings",
       "INSERT INTO settings (key, value) VALUES ('app_settings', '{\"theme\":7}') "
       "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
       "could not read the settings; the overview uses the default refresh interval",
       "SELECT count(*) FROM settings WHERE value = '{\"theme\":7}'"},
  };
  // Each case gets its own data folder, so rows from one case never reach the next.
  for (const auto& c : cases) {
    TempDir tmp;
    const auto data = tmp.path() / "data" / "com.glimmerdash.app";
    {
      // The store is opened inside a scope of its own, so it is closed before the program opens
      // it.
      auto db = cache::open(data);
      ASSERT_TRUE(db) << db.error().debug();
      // The rows below refer to site s1, so the site is stored first.
      ASSERT_TRUE(cache::exec(db->get(),
                              "INSERT INTO sites (id, provider, provider_site_id, name, domain, credential_ref, "
                              "created_at) VALUES ('s1', 'clicky', '1', 'Blog', 'b.example', 'r1', "
                              "'2026-12-01T09:00:00+00:00')"));
      ASSERT_TRUE(cache::exec(db->get(), c.sql)) << c.what;
    }
    // The program keeps running until `timeout` stops it (status 124).
    auto run = run_program(tmp.path() / "data", tmp.path(), 8);
    // 124 means timeout stopped a program that was still running, so start-up got past the bad
    // row.
    EXPECT_EQ(run.status, 124) << c.what << ": " << run.err;
    std::ifstream in(data / "logs" / "glimmerdash.log");
    std::stringstream log;
    log << in.rdbuf();
    const std::string text = log.str();
    EXPECT_NE(text.find("tray icon registered"), std::string::npos) << c.what << ": " << text;
    EXPECT_NE(text.find(c.warning), std::string::npos) << c.what << ": " << text;
    // The stored payload's text must never be copied into the log.
    EXPECT_EQ(text.find("oops"), std::string::npos) << c.what;
    // Warned once, however often the rows were rebuilt.
    EXPECT_EQ(text.find(c.warning), text.rfind(c.warning)) << c.what;

    // Reopening the store after the run checks that the row is still there: the count query must
    // return 1.
    auto db = cache::open(data);
    ASSERT_TRUE(db);
    auto st = cache::Statement::prepare(db->get(), c.kept);
    ASSERT_TRUE(st);
    // value_or(false) turns a failed step into a failed assertion instead of reading no row.
    ASSERT_TRUE(st->step().value_or(false));
    EXPECT_EQ(st->integer(0).value_or(0), 1) << c.what << ": the row is kept";
  }
}

// A plain file where the app's data folder should be makes creating the log folder fail. The
// program reports this as a Build error.
TEST_F(Program, ALogFolderThatCannotBeMadeStopsStartUp) {
  TempDir tmp;
  std::filesystem::create_directories(tmp.path() / "data");
  std::ofstream(tmp.path() / "data" / "com.glimmerdash.app") << "a file where the folder should be";
  auto run = run_program(tmp.path() / "data", tmp.path());
  EXPECT_EQ(run.status, 101);
  EXPECT_NE(run.err.find("error while running Glimmerdash: log: could not create the log folder"), std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace glimmerdash::lib

namespace glimmerdash::lib {
namespace {

// The embedded front end in the real window under its policy: the module
// runs (it mounts into #root) and reaches the native side.
TEST_F(Program, EmbeddedFrontEndRunsUnderItsPolicyAndInvokesCommands) {
  // Runs the real window with the embedded front end. The command handler records each command
  // name and answers with an error, so the page runs without any real command behind it.
  auto ctx = build_context_on_thread("");
  ASSERT_TRUE(ctx) << ctx.error();
  // The page's console output goes to standard output, where a failing run can be read.
  ctx->console_to_stdout = true;
  std::vector<std::string> invoked;
  Result<shell::Json> page = std::unexpected(std::string("not run"));
  shell::Builder b;
  b.command_handler([&](shell::App&, std::string_view cmd, const shell::Json&, shell::Reply reply) {
    invoked.emplace_back(cmd);
    // Every command gets an answer, so the page never waits on a reply that does not come.
    reply(shell::error_value("Command " + std::string(cmd) + " not found"));
  });
  b.setup([&](shell::App& app) -> shell::Result<void> {
    auto w = app.window("main");
    // The probe starts only after the page has loaded, and it keeps the window alive through its
    // own shared_ptr.
    w->on_page_loaded([&, w](const std::string&) {
      // The module mounts a moment after the load; ask until it has (a loaded
      // machine can take seconds), and give up with the last answer.
      struct Probe {
        std::shared_ptr<shell::Window> win;
        Result<shell::Json>* out;
        const std::vector<std::string>* invoked;
        // 150 tries spaced 100 ms apart give the page about 15 seconds to mount.
        int tries_left = 150;
        // Each evaluation's callback decides whether to ask again. The timeout source is therefore
        // removed here and added again from that callback when needed.
        static gboolean ask(gpointer p) {
          auto* probe = static_cast<Probe*>(p);
          probe->win->evaluate("return { children: document.getElementById('root').childElementCount, "
                               "bridge: typeof window.__glimmerdash };",
                               shell::Json::object(), [probe](Result<shell::Json> r) {
                                 // Mounted means #root has children and the page has invoked at
                                 // least one command. The last answer is kept either way for the
                                 // assertions.
                                 bool mounted = r && (*r)["children"].get<int>() > 0 && !probe->invoked->empty();
                                 *probe->out = std::move(r);
                                 // Closing the window is what ends the run. The probe owns itself
                                 // and is deleted once no timeout can fire for it again.
                                 if (mounted || --probe->tries_left == 0) {
                                   (void)probe->win->close();
                                   delete probe;
                                 } else {
                                   g_timeout_add(100, &Probe::ask, probe);
                                 }
                               });
          return G_SOURCE_REMOVE;
        }
      };
      g_timeout_add(100, &Probe::ask, new Probe{w, &page, &invoked});
    });
    // A 20-second limit ends the run with status 3. The test expects 0, so a run that ends here
    // fails.
    g_timeout_add_seconds(20, +[](gpointer p) -> gboolean {
      static_cast<shell::App*>(p)->exit(3);
      return G_SOURCE_REMOVE;
    }, &app);
    return {};
  });
  // The context is moved into the run, so ctx is not used after this.
  auto status = b.run(std::move(*ctx));
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_EQ(*status, 0);
  ASSERT_TRUE(page) << page.error();
  EXPECT_GT((*page)["children"].get<int>(), 0) << "the module mounted the page";
  EXPECT_EQ((*page)["bridge"], "object");
  EXPECT_FALSE(invoked.empty()) << "the page invoked the program's commands";
}

}  // namespace
}  // namespace glimmerdash::lib
