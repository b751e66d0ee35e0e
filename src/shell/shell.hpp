#pragma once
// Our webview application shell on GTK 3 and WebKitGTK 4.1.
//
// A Builder collects plug-ins (started in registration order), a setup hook
// and the command handler, then runs with a Context: GTK is initialised, the
// windows of the context are created, the setup hook runs on the GUI thread,
// and the GUI event loop runs until the last window closes or App::exit.
//
// Threads: GTK and WebKit objects live on the GUI thread (the thread that
// called Builder::run). Every App, Window and TrayIcon method documented as
// "any thread" may be called from workers; the shell carries the request to
// the GUI thread. Command replies may be given from any thread, exactly once.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "shell/assets.hpp"
#include "shell/permissions.hpp"

namespace glimmerdash::shell {

using Json = nlohmann::ordered_json;
// The shell's own failures carry one line of text.
template <class T>
using Result = std::expected<T, std::string>;

// The answer to one invocation: the JSON result, or the error value as it
// should reach the page (an {kind, message} object or a string).
using Reply = std::function<void(std::expected<Json, Json>)>;

class App;

// The handler of the program's own commands (plain names, no permission check).
// Called on the GUI thread; `reply` may be called later from any thread.
using CommandHandler = std::function<void(App&, std::string_view command, const Json& args, Reply reply)>;

// The private scheme that serves the embedded files; pages live at kOrigin.
inline constexpr std::string_view kScheme = "glimmerdash";
inline constexpr std::string_view kHost = "app";
inline constexpr std::string_view kOrigin = "glimmerdash://app";
// The page's bridge object (window.__glimmerdash) and its message handler.
inline constexpr std::string_view kBridgeObject = "__glimmerdash";
inline constexpr std::string_view kMessageHandler = "glimmerdash";

// An owned RGBA image, 8 bits a channel, rows from the top, not premultiplied.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  static Result<Image> from_png(std::span<const std::uint8_t> png);
  static Result<Image> from_rgba(std::vector<std::uint8_t> rgba, int width, int height);
};

// ---- Context: everything fixed at build time -------------------------------

struct AppIdentity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
};

struct WindowConfig {
  std::string label = "main";
  std::string page = "index.html";  // an embedded page, loaded as <origin>/<page>
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool create_at_start = true;
  bool visible = true;
  bool focus = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool maximized = false;
  bool fullscreen = false;
  bool center = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool zoom_hotkeys = false;
  bool private_browsing = false;
  std::optional<Image> icon;
};

struct Context {
  AppIdentity identity;
  std::vector<WindowConfig> windows;
  std::string csp;  // the policy of every HTML page, before hashes are added
  std::shared_ptr<const EmbeddedAssetTable> assets;
  CspHashTable csp_hashes;
  CommandPermissionTable permissions;
  std::map<std::string, Json> plugin_settings;  // by plug-in name
  // Where the web view keeps its storage (local storage included); none keeps
  // it in memory only (tests).
  std::optional<std::filesystem::path> webview_data_dir;
  // WebDriver control of the web view (the program switches it on only with
  // an explicit flag and environment variable).
  bool automation = false;
  // Console messages of the page to stdout (tests).
  bool console_to_stdout = false;
};

// ---- Plug-ins -----------------------------------------------------------------

// One page invocation of a plug-in command, after the permission check.
struct Invocation {
  App& app;
  std::string window;                // label of the calling window
  std::string command;               // full name, "<plugin>.<command>"
  std::string name;                  // the part after the first "."
  Json args;                         // always an object
  std::vector<CommandGrant> grants;  // the grants that let it through
  Reply reply;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  // The command prefix, e.g. "opener" for "opener.open_url".
  virtual std::string_view name() const = 0;
  // Called in registration order before GTK starts; an error stops start-up.
  virtual Result<void> start(App&) { return {}; }
  // Called on the GUI thread once GTK is initialised, before windows exist.
  virtual void gui_ready(App&) {}
  // Scripts put into every page of every window at document start (top frame).
  virtual std::vector<std::string> init_scripts() const { return {}; }
  // Every command of the plug-in (whether the table grants it or not).
  virtual std::vector<std::string> commands() const { return {}; }
  // Runs one command on the GUI thread; answers through inv.reply.
  virtual void invoke(Invocation inv);
};

// ---- Windows ----------------------------------------------------------------

enum class Theme { Light, Dark };
std::string_view theme_name(Theme t);  // "Light", "Dark"

struct Size {
  double width = 0, height = 0;
};
struct Position {
  double x = 0, y = 0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;

  // Questions: GUI thread only.
  virtual Result<Theme> theme() const = 0;
  virtual Result<bool> is_maximized() const = 0;
  virtual Result<bool> is_minimized() const = 0;
  virtual Result<bool> is_visible() const = 0;
  virtual Result<bool> is_focused() const = 0;
  virtual Result<Size> inner_size() const = 0;
  virtual Result<Size> outer_size() const = 0;
  virtual Result<Position> inner_position() const = 0;
  virtual Result<Position> outer_position() const = 0;
  virtual Result<std::string> title() const = 0;
  virtual Result<double> scale_factor() const = 0;
  virtual const WindowConfig& config() const = 0;
  // The page's current address.
  virtual std::string url() const = 0;

  // Requests: any thread (carried to the GUI thread; the result then only
  // says the request was handed over).
  virtual Result<void> unminimize() = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> toggle_maximize() = 0;
  virtual Result<void> close() = 0;

  // Theme changes (GUI thread; the handler runs on the GUI thread).
  virtual void on_theme_changed(std::function<void(Theme)> handler) = 0;
  // Page loads that finished (GUI thread; handler on the GUI thread).
  virtual void on_page_loaded(std::function<void(const std::string& url)> handler) = 0;

  // Runs a function body in the page's main world (GUI thread). The body may
  // `return` a value or a promise; it sees `args` as a parameter of that name
  // (passed as data, never spliced into the body). `done` gets the JSON of
  // the returned value, or the script's error text.
  virtual void evaluate(std::string body, Json args, std::function<void(Result<Json>)> done) = 0;
};

// ---- Tray ---------------------------------------------------------------------

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  bool separator = false;
  static MenuItem item(std::string id, std::string text, bool enabled = true) {
    return {std::move(id), std::move(text), enabled, false};
  }
  static MenuItem separator_item() { return {"", "", true, true}; }
  bool operator==(const MenuItem&) const = default;
};

// A flat menu described as values; installed whole, never edited in place.
struct Menu {
  std::vector<MenuItem> items;
  Menu& append(MenuItem item) {
    items.push_back(std::move(item));
    return *this;
  }
  bool operator==(const Menu&) const = default;
};

class TrayIcon;
// Called on the GUI thread with the picked item's id.
using MenuEventHandler = std::function<void(App&, const std::string& item_id)>;

struct TrayOptions {
  std::string id;
  Image icon;
  std::string tooltip;
  Menu menu;
  MenuEventHandler on_menu_event;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual const std::string& id() const = 0;
  // Any thread; requests are applied on the GUI thread in the order made.
  virtual Result<void> set_menu(Menu menu) = 0;
  // The short text beside the icon; none clears it.
  virtual Result<void> set_title(std::optional<std::string> title) = 0;
  virtual Result<void> set_icon(Image icon) = 0;
  virtual Result<void> set_tooltip(std::string tooltip) = 0;
  // What was last handed over (any thread; for checks and tests).
  virtual Menu menu() const = 0;
  virtual std::optional<std::string> title() const = 0;
};

// ---- The running application ------------------------------------------------

using ListenerId = std::uint64_t;

class App {
 public:
  virtual ~App() = default;

  virtual const Context& context() const = 0;

  // Runs fn on the GUI thread (any thread). From the GUI thread it is queued
  // behind the work already waiting there, never run re-entrantly.
  virtual void run_on_main(std::function<void()> fn) = 0;
  virtual bool on_main_thread() const = 0;

  // Events (any thread). `emit` reaches every native listener and every page
  // subscription of that name; `emit_to` only the pages of one window label.
  // Delivery happens on the GUI thread in the order of the calls.
  virtual Result<void> emit(std::string_view event, const Json& payload) = 0;
  virtual Result<void> emit_to(std::string_view window, std::string_view event, const Json& payload) = 0;
  // Native listeners run on the GUI thread (any thread may register).
  virtual ListenerId listen(std::string event, std::function<void(const Json& payload)> handler) = 0;
  virtual void unlisten(ListenerId id) = 0;

  // Windows: GUI thread. Null when no window has that label.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;

  // Tray icons: create on the GUI thread; find from any thread.
  virtual Result<std::shared_ptr<TrayIcon>> create_tray(TrayOptions options) = 0;
  virtual std::shared_ptr<TrayIcon> tray_by_id(std::string_view id) = 0;

  // The background run time (worker threads), made on first use.
  virtual runtime::Runtime& runtime() = 0;

  // Ends the event loop; the process then exits with this status (any thread).
  virtual void exit(int status) = 0;

  // Plug-ins by type; null when not registered.
  template <class P>
  P* plugin() {
    for (Plugin* p : plugins())
      if (auto* q = dynamic_cast<P*>(p)) return q;
    return nullptr;
  }
  virtual std::vector<Plugin*> plugins() = 0;

  // Managed state: one value per type, set from the setup hook, read from any
  // thread afterwards.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    put_state(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value)));
  }
  template <class T>
  T* try_state() {
    return static_cast<T*>(get_state(std::type_index(typeid(T))).get());
  }

 protected:
  virtual void put_state(std::type_index type, std::shared_ptr<void> value) = 0;
  virtual std::shared_ptr<void> get_state(std::type_index type) = 0;
};

// ---- Building and running --------------------------------------------------------

struct RunError {
  enum class Kind {
    Build,   // GTK or a plug-in failed to start, or the context is unusable
    Window,  // a window of the context could not be created
    Setup,   // the setup hook failed; text is the hook's own
  };
  Kind kind = Kind::Build;
  std::string text;
};

using SetupHook = std::function<Result<void>(App&)>;

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& setup(SetupHook hook);
  Builder& command_handler(CommandHandler handler);

  // Starts the plug-ins in order, GTK, the windows marked for creation, the
  // setup hook, then the event loop on the calling thread. Returns the exit
  // status once the last window has closed or App::exit was called.
  std::expected<int, RunError> run(Context context);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The error value for a page: a plain string naming what went wrong.
inline std::expected<Json, Json> error_value(std::string text) { return std::unexpected(Json(std::move(text))); }

}  // namespace glimmerdash::shell
