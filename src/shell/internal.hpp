#pragma once
// Shell internals shared by its source files; not part of the shell's API.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <mutex>
#include <thread>

#include "shell/shell.hpp"

namespace glimmerdash::shell::detail {

class AppImpl;
class WindowImpl;

// A page subscription made through event.listen.
struct Subscription {
  std::uint64_t id = 0;
  std::string event;
  double handler = 0;  // the page's callback id
  std::string window;
};

// Converts a JSON value to text for the page (invalid UTF-8 replaced).
std::string dump_json(const Json& value);

// The bridge object installed in the top frame of every page; it signs each
// message with the window's token.
std::string bridge_script(std::string_view token);
// The drag-region handler installed in every page.
std::string drag_region_script();

class WindowImpl final : public Window, public std::enable_shared_from_this<WindowImpl> {
 public:
  WindowImpl(AppImpl& app, WindowConfig config);
  ~WindowImpl() override;
  Result<void> build(WebKitWebContext* web_context);

  const std::string& label() const override { return config_.label; }
  Result<Theme> theme() const override;
  Result<bool> is_maximized() const override;
  Result<bool> is_minimized() const override;
  Result<bool> is_visible() const override;
  Result<bool> is_focused() const override;
  Result<Size> inner_size() const override;
  Result<Size> outer_size() const override;
  Result<Position> inner_position() const override;
  Result<Position> outer_position() const override;
  Result<std::string> title() const override;
  Result<double> scale_factor() const override;
  const WindowConfig& config() const override { return config_; }
  std::string url() const override;

  Result<void> unminimize() override;
  Result<void> show() override;
  Result<void> set_focus() override;
  Result<void> toggle_maximize() override;
  Result<void> close() override;

  void on_theme_changed(std::function<void(Theme)> handler) override;
  void on_page_loaded(std::function<void(const std::string&)> handler) override;
  void evaluate(std::string body, Json args, std::function<void(Result<Json>)> done) override;

  // Shell side.
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  void theme_changed(Theme t);
  void dispatch_event(const Subscription& sub, std::string_view event, const std::string& payload_json);
  bool maximized_state() const { return maximized_; }

  // GTK callbacks.
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);

 private:
  Result<void> on_gui(std::function<void()> fn);
  AppImpl& app_;
  WindowConfig config_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* ucm_ = nullptr;
  // Known only to this window's top-frame bridge script: a message without it
  // comes from some other frame.
  std::string token_;
  bool maximized_ = false;
  bool minimized_ = false;
  std::vector<std::function<void(Theme)>> theme_handlers_;
  std::vector<std::function<void(const std::string&)>> loaded_handlers_;
};

class TrayImpl;
// Made by tray.cpp (the indicator library is loaded at run time).
Result<std::shared_ptr<TrayImpl>> make_tray(AppImpl& app, TrayOptions options);
std::shared_ptr<TrayIcon> as_icon(const std::shared_ptr<TrayImpl>& tray);

// The core plug-ins every app has: app, event, image, menu, path, resources,
// tray, webview, window.
std::vector<std::unique_ptr<Plugin>> make_core_plugins();

class AppImpl final : public App {
 public:
  AppImpl(Context context, std::vector<std::unique_ptr<Plugin>> plugins, SetupHook setup, CommandHandler handler);
  ~AppImpl() override;

  std::expected<int, RunError> run();

  const Context& context() const override { return ctx_; }
  void run_on_main(std::function<void()> fn) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == gui_thread_; }
  Result<void> emit(std::string_view event, const Json& payload) override;
  Result<void> emit_to(std::string_view window, std::string_view event, const Json& payload) override;
  ListenerId listen(std::string event, std::function<void(const Json&)> handler) override;
  void unlisten(ListenerId id) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  Result<std::shared_ptr<TrayIcon>> create_tray(TrayOptions options) override;
  std::shared_ptr<TrayIcon> tray_by_id(std::string_view id) override;
  runtime::Runtime& runtime() override;
  void exit(int status) override;
  std::vector<Plugin*> plugins() override;

  // Shell side (GUI thread).
  // `local_page`: the message came from the app's own page in that window.
  void handle_invocation(WindowImpl& window, Json message, bool local_page, Reply reply);
  void window_destroyed(const std::string& label);
  void page_committed(const std::string& window);
  std::uint64_t subscribe(const std::string& window, std::string event, double handler);
  void unsubscribe(const std::string& window, std::string_view event, std::uint64_t id);
  Theme current_theme() const { return theme_; }
  std::vector<std::string> window_labels() const;
  bool remove_tray(std::string_view id);
  // Opens a URL from a link the page cannot follow itself (scope-checked).
  void open_external_link(const std::string& url);

 protected:
  void put_state(std::type_index type, std::shared_ptr<void> value) override;
  std::shared_ptr<void> get_state(std::type_index type) override;

 private:
  friend class WindowImpl;
  void deliver(std::string window, std::string event, Json payload);
  void dispatch_invocation(WindowImpl& window, Json message, bool local_page, Reply reply);
  void set_theme(Theme t);
  void watch_theme();
  void watch_portal(GDBusConnection* bus);  // takes the connection
  static gboolean on_scheme_request_idle(gpointer);

  Context ctx_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
  CommandHandler handler_;
  std::thread::id gui_thread_;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::shared_ptr<WindowImpl>, std::less<>> windows_;
  std::vector<Subscription> subscriptions_;
  std::uint64_t next_subscription_ = 1;
  bool ready_ = false;
  std::vector<std::function<void()>> before_ready_;
  Theme theme_ = Theme::Light;
  bool portal_theme_known_ = false;
  GDBusConnection* portal_bus_ = nullptr;
  guint portal_signal_ = 0;
  GCancellable* portal_cancel_ = nullptr;  // the pending connection to the session bus

  mutable std::mutex mutex_;  // guards the members below
  std::map<std::uint64_t, std::pair<std::string, std::function<void(const Json&)>>> listeners_;
  std::uint64_t next_listener_ = 1;
  std::map<std::type_index, std::shared_ptr<void>> state_;
  std::map<std::string, std::shared_ptr<TrayImpl>, std::less<>> trays_;
  std::unique_ptr<runtime::Runtime> runtime_;
  std::atomic<bool> exiting_{false};
  int exit_status_ = 0;
};

}  // namespace glimmerdash::shell::detail
