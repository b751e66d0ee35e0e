// The running application: GTK start-up, the private scheme, windows with
// their page bridge, events, invocations and the exit.
#include <libsoup/soup.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "models/json_depth.hpp"
#include "shell/internal.hpp"
#include "shell/opener.hpp"

namespace glimmerdash::shell {

// Any value other than Theme::Dark is reported as "Light".
std::string_view theme_name(Theme t) { return t == Theme::Dark ? "Dark" : "Light"; }

// Default for plug-ins that do not override invoke: every command that reaches them is answered
// with an error naming the command, so the reply slot never falls back to its "ended without an
// answer" message.
void Plugin::invoke(Invocation inv) { inv.reply(error_value("unknown command " + inv.command)); }

namespace detail {

std::string dump_json(const Json& value) {
  // Compact output (indent -1) without forcing ASCII; invalid UTF-8 inside strings is replaced
  // instead of making dump throw, so serializing text from the page or from a library cannot raise
  // an exception while an answer is being built.
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

namespace {

void idle_run(std::function<void()> fn) {
  // GLib carries only a raw pointer, so the callable is moved to the heap; the destroy notify
  // passed below deletes it when GLib drops the source.
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        // Removing the source after one call makes each queued function run at most once.
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// What the page sends, under the shared nesting limit (the dispatcher copies
// the arguments, and a copy recurses once per level); a text that is not JSON
// or nests deeper is the discarded value.
Json parse_page_json(std::string_view text) {
  try {
    // Any exception from the bounded parser, whether a syntax error or the nesting limit, turns
    // into the discarded value; callers test is_object or is_discarded and reject it as a
    // malformed or foreign message.
    return models::parse_json_bounded(text);
  } catch (const std::exception&) {
    return Json(Json::value_t::discarded);
  }
}

bool is_app_uri(const char* uri) {
  if (uri == nullptr) return false;
  // The trailing slash is part of the prefix, so a URI that continues the host right after the
  // origin text (the origin followed by more host characters) does not count as the app's own.
  std::string prefix = std::string(kOrigin) + "/";
  return std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

// 32 random bytes, base64url without padding: a window's bridge token.
std::string new_bridge_token() {
  if (sodium_init() < 0) {
    // libsodium could not start; randombytes_buf still reads the system's source.
  }
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  // sodium_base64_ENCODED_LEN counts the terminating NUL, so the buffer is one byte longer than
  // the text; for 32 bytes in the unpadded URL-safe variant that is 43 characters plus the NUL,
  // and the strlen resize below trims it to 43.
  std::string out(sodium_base64_ENCODED_LEN(sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  // The raw bytes are wiped from the stack once only the encoded form is needed.
  sodium_memzero(bytes, sizeof bytes);
  return out;
}

// Whether a message carries the window's token, compared in constant time.
bool carries_token(const Json& msg, const std::string& token) {
  // Non-objects, including the discarded value from a failed parse, never carry a token.
  if (!msg.is_object()) return false;
  auto it = msg.find("token");
  if (it == msg.end() || !it->is_string()) return false;
  const auto& given = it->get_ref<const std::string&>();
  // The sizes are compared first because sodium_memcmp compares a fixed count of bytes; an empty
  // window token never matches anything, so a window without a token accepts no message.
  return given.size() == token.size() && !token.empty() &&
         sodium_memcmp(given.data(), token.data(), token.size()) == 0;
}

// An event name must be non-empty and use only ASCII letters, digits and the characters - / : _;
// for example "sites:updated" passes, while "sites updated" fails on the space.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

// One page invocation's answer slot: answered exactly once, on the GUI thread.
// An invocation whose reply is dropped unanswered is rejected.
struct ReplySlot {
  // Both pointers hold a reference taken in make_reply and are nulled when handed over, so
  // whichever path comes second, answer or the destructor, finds nothing left to send.
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;  // the context of the page's message
  std::string command;
  // Atomic because answer may be called from any thread; exchange lets exactly one caller through.
  std::atomic<bool> answered{false};

  // Runs on the GUI thread through idle_run. The page receives the envelope as a JSON string, and
  // the two references taken in make_reply are released here, after the value has been returned.
  static void finish(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
    JSCValue* v = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    g_object_unref(context);
    webkit_script_message_reply_unref(reply);
  }

  void hand_over(const Json& envelope) {
    // Exchanging the pointers out means each reference is released exactly once, even if hand_over
    // is reached a second time.
    WebKitScriptMessageReply* r = std::exchange(reply, nullptr);
    JSCContext* c = std::exchange(context, nullptr);
    if (r == nullptr) return;
    // The envelope is serialized now on the caller's thread; only the text crosses to the GUI
    // thread, where the WebKit reply is completed.
    idle_run([r, c, text = dump_json(envelope)] { finish(r, c, text); });
  }

  void answer(std::expected<Json, Json> result) {
    if (answered.exchange(true)) return;
    Json envelope = Json::object();
    // The envelope is {"ok": value} on success and {"err": value} on failure; for example, a
    // command answering 3 sends {"ok":3}.
    if (result) envelope["ok"] = std::move(*result);
    else envelope["err"] = std::move(result.error());
    hand_over(envelope);
  }

  ~ReplySlot() {
    // The destructor runs when the last copy of the Reply closure is destroyed, so a command that
    // drops its reply still gives the page an err envelope naming the command.
    if (!answered.load()) hand_over(Json{{"err", "command " + command + " ended without an answer"}});
  }
};

Reply make_reply(WebKitScriptMessageReply* reply, JSCContext* context, std::string command) {
  // Shared so that every copy of the returned closure, including the guard copies in
  // dispatch_invocation, uses one slot; the slot and its fallback answer go away only with the
  // last copy.
  auto slot = std::make_shared<ReplySlot>();
  // on_message returns before the command finishes, so the reply and the sending page's JS context
  // are referenced here and released in finish.
  slot->reply = webkit_script_message_reply_ref(reply);
  slot->context = JSC_CONTEXT(g_object_ref(context));
  slot->command = std::move(command);
  return [slot](std::expected<Json, Json> result) { slot->answer(std::move(result)); };
}

GdkPixbuf* pixbuf_from_image(const Image& img) {
  // Non-positive sizes and any buffer that is not exactly width × height × 4 bytes are rejected; a
  // 16 × 16 icon needs 1024 bytes. The product is computed in size_t.
  if (img.width <= 0 || img.height <= 0 || img.rgba.size() != static_cast<std::size_t>(img.width) * img.height * 4)
    return nullptr;
  // g_bytes_new copies the pixels, so the pixbuf does not depend on img; dropping this reference
  // leaves the pixbuf holding its own.
  GBytes* bytes = g_bytes_new(img.rgba.data(), img.rgba.size());
  // The rowstride is width × 4 because the RGBA rows are packed with no padding.
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, img.width, img.height, img.width * 4);
  g_bytes_unref(bytes);
  return pb;
}

}  // namespace

// ---- Window -------------------------------------------------------------------

WindowImpl::WindowImpl(AppImpl& app, WindowConfig config) : app_(app), config_(std::move(config)) {}

WindowImpl::~WindowImpl() {
  if (ucm_) {
    // The content manager may outlive this object inside WebKit.
    g_signal_handlers_disconnect_by_data(ucm_, this);
    // Drops the reference that webkit_user_content_manager_new gave build.
    g_object_unref(ucm_);
  }
}

Result<void> WindowImpl::build(WebKitWebContext* web_context) {
  // Order matters: the window, then the content manager with its handler and scripts, then the
  // view, then the load. The scripts inject at document start, so they must be registered before
  // the first page loads.
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  if (window_ == nullptr) return std::unexpected("could not create the window '" + config_.label + "'");
  gtk_window_set_title(window_, config_.title.c_str());
  gtk_window_set_default_size(window_, static_cast<int>(config_.width), static_cast<int>(config_.height));
  GdkGeometry geo{};
  int hints = 0;
  // The minimum hint applies when either bound is set; an unset minimum becomes 0.
  if (config_.min_width || config_.min_height) {
    geo.min_width = static_cast<int>(config_.min_width.value_or(0));
    geo.min_height = static_cast<int>(config_.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (config_.max_width || config_.max_height) {
    // When only one maximum is given, the other becomes G_MAXSHORT, because GDK_HINT_MAX_SIZE
    // applies both fields at once.
    geo.max_width = static_cast<int>(config_.max_width.value_or(G_MAXSHORT));
    geo.max_height = static_cast<int>(config_.max_height.value_or(G_MAXSHORT));
    hints |= GDK_HINT_MAX_SIZE;
  }
  // GTK receives geometry hints only when at least one bound was configured.
  if (hints) gtk_window_set_geometry_hints(window_, nullptr, &geo, static_cast<GdkWindowHints>(hints));
  gtk_window_set_resizable(window_, config_.resizable);
  gtk_window_set_decorated(window_, config_.decorations);
  gtk_window_set_deletable(window_, config_.closable);
  gtk_window_set_keep_above(window_, config_.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, config_.skip_taskbar);
  gtk_window_set_accept_focus(window_, TRUE);
  // The window always accepts focus; whether it takes focus when first mapped follows
  // config_.focus.
  gtk_window_set_focus_on_map(window_, config_.focus);
  if (config_.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (config_.icon) {
    // An icon whose pixel buffer does not match its size yields no pixbuf and is skipped.
    if (GdkPixbuf* pb = pixbuf_from_image(*config_.icon)) {
      gtk_window_set_icon(window_, pb);
      g_object_unref(pb);
    }
  }

  ucm_ = webkit_user_content_manager_new();
  // A null world name registers the handler in the default script world.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(ucm_, kMessageHandler.data(),
                                                                              nullptr))
    return std::unexpected(std::string("could not register the page bridge"));
  // Using the detailed signal name connects on_message to this handler name only.
  std::string signal = "script-message-with-reply-received::" + std::string(kMessageHandler);
  g_signal_connect(ucm_, signal.c_str(), G_CALLBACK(&WindowImpl::on_message), this);
  // Each built window gets a fresh token, passed to bridge_script. on_message later demands this
  // same value.
  token_ = new_bridge_token();
  // Scripts are injected in this order: the bridge, the drag region, then each plug-in's scripts
  // in plug-in order.
  std::vector<std::string> scripts = {bridge_script(token_), drag_region_script()};
  for (Plugin* p : app_.plugins())
    for (auto& s : p->init_scripts()) scripts.push_back(std::move(s));
  for (const auto& s : scripts) {
    // The scripts go into the top frame only, at document start: child frames never receive the
    // bridge script or its token, and on_message's token check relies on that.
    WebKitUserScript* us = webkit_user_script_new(s.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm_, us);
    webkit_user_script_unref(us);
  }

  // Each window has its own content manager but shares the application's web context, and with it
  // the scheme handler and website data.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", ucm_,
                                       "is-controlled-by-automation", app_.ctx_.automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_javascript(settings, TRUE);
  // Pages cannot open windows from script; the "create" handler below also refuses every new view.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, app_.ctx_.console_to_stdout);
  // The app's page is a document with a few small animations: it is painted
  // without the compositor. Without a GPU, composited frames cost six times
  // the CPU time for the live dots' pulse (31 against 5 CPU-s over two minutes
  // with 20 live sites), and the compositor's buffers much of the memory.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WindowImpl::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&WindowImpl::on_load_changed), this);
  g_signal_connect(view_, "close", G_CALLBACK(&WindowImpl::on_view_close), this);
  // New windows are never opened: the page's links to elsewhere go to the opener.
  g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // on_destroy clears window_ before notifying the app, which is what on_gui and on_view_close
  // test.
  g_signal_connect(window_, "destroy", G_CALLBACK(&WindowImpl::on_destroy), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&WindowImpl::on_window_state), this);

  // The page is loaded through the private scheme; a page of "index.html" becomes kOrigin +
  // "/index.html", served by serve_scheme_request.
  std::string uri = std::string(kOrigin) + "/" + config_.page;
  webkit_web_view_load_uri(view_, uri.c_str());
  // Maximize and fullscreen are requested before the window is shown.
  if (config_.maximized) gtk_window_maximize(window_);
  if (config_.fullscreen) gtk_window_fullscreen(window_);
  if (config_.visible) {
    gtk_widget_show_all(GTK_WIDGET(window_));
    if (config_.focus) gtk_window_present(window_);
  }
  return {};
}

Result<Theme> WindowImpl::theme() const { return app_.current_theme(); }
Result<bool> WindowImpl::is_maximized() const { return static_cast<bool>(gtk_window_is_maximized(window_)); }
// minimized_ is cached from window-state events, not queried from GTK.
Result<bool> WindowImpl::is_minimized() const { return minimized_; }
Result<bool> WindowImpl::is_visible() const { return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_))); }
Result<bool> WindowImpl::is_focused() const { return static_cast<bool>(gtk_window_is_active(window_)); }
Result<Size> WindowImpl::inner_size() const {
  GtkAllocation a{};
  gtk_widget_get_allocation(GTK_WIDGET(view_), &a);
  // An allocation one pixel wide or less means the view has not been laid out yet, so the window's
  // own size is returned instead.
  if (a.width <= 1) {
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    return Size{static_cast<double>(w), static_cast<double>(h)};
  }
  return Size{static_cast<double>(a.width), static_cast<double>(a.height)};
}
Result<Size> WindowImpl::outer_size() const {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  // A window that has never been realized has no GdkWindow, so it has no screen geometry.
  if (gw == nullptr) return std::unexpected(std::string("the window is not shown"));
  GdkRectangle r{};
  // Frame extents include the decorations, unlike inner_size.
  gdk_window_get_frame_extents(gw, &r);
  return Size{static_cast<double>(r.width), static_cast<double>(r.height)};
}
Result<Position> WindowImpl::inner_position() const {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gw == nullptr) return std::unexpected(std::string("the window is not shown"));
  int x = 0, y = 0;
  // The origin of the client area in root-window coordinates.
  gdk_window_get_origin(gw, &x, &y);
  return Position{static_cast<double>(x), static_cast<double>(y)};
}
Result<Position> WindowImpl::outer_position() const {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gw == nullptr) return std::unexpected(std::string("the window is not shown"));
  GdkRectangle r{};
  gdk_window_get_frame_extents(gw, &r);
  return Position{static_cast<double>(r.x), static_cast<double>(r.y)};
}
Result<std::string> WindowImpl::title() const {
  const char* t = gtk_window_get_title(window_);
  return std::string(t ? t : "");
}
Result<double> WindowImpl::scale_factor() const {
  return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
}
std::string WindowImpl::url() const {
  const char* u = webkit_web_view_get_uri(view_);
  return u ? u : "";
}

// On the GUI thread the function runs at once. From any other thread it is queued and success is
// returned immediately, so the caller never learns how the GTK call went.
Result<void> WindowImpl::on_gui(std::function<void()> fn) {
  if (app_.on_main_thread()) {
    fn();
    return {};
  }
  // The queued closure holds only a weak pointer and also checks window_, so work for a window
  // that was freed or destroyed in the meantime is skipped; the callers' lambdas capture a raw
  // this and depend on that check.
  std::weak_ptr<WindowImpl> weak = weak_from_this();
  app_.run_on_main([weak, fn = std::move(fn)] {
    if (auto self = weak.lock(); self && self->window_) fn();
  });
  return {};
}

Result<void> WindowImpl::unminimize() {
  return on_gui([this] { gtk_window_deiconify(window_); });
}
Result<void> WindowImpl::show() {
  return on_gui([this] { gtk_widget_show_all(GTK_WIDGET(window_)); });
}
Result<void> WindowImpl::set_focus() {
  return on_gui([this] { gtk_window_present_with_time(window_, GDK_CURRENT_TIME); });
}
Result<void> WindowImpl::toggle_maximize() {
  return on_gui([this] {
    // The state is read when the closure runs, not when toggle_maximize was called.
    if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
    else gtk_window_maximize(window_);
  });
}
Result<void> WindowImpl::close() {
  // This is the same close request a user's click makes; destruction, if it follows, reaches
  // on_destroy.
  return on_gui([this] { gtk_window_close(window_); });
}

void WindowImpl::on_theme_changed(std::function<void(Theme)> handler) { theme_handlers_.push_back(std::move(handler)); }
void WindowImpl::on_page_loaded(std::function<void(const std::string&)> handler) {
  loaded_handlers_.push_back(std::move(handler));
}
void WindowImpl::theme_changed(Theme t) {
  // Iterating a copy keeps the loop valid if a handler registers another handler.
  auto handlers = theme_handlers_;
  for (auto& h : handlers) h(t);
}

void WindowImpl::evaluate(std::string body, Json args, std::function<void(Result<Json>)> done) {
  // The arguments cross as one JSON string and are parsed again in the page, so the body sees args
  // as an object; with args {"n":2}, the body can read args.n.
  std::string full = "args = JSON.parse(args);\n" + body;
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&b, "{sv}", "args", g_variant_new_string(dump_json(args).c_str()));
  // The callback is heap-allocated for the C callback; the unique_ptr there takes ownership, so it
  // is deleted exactly once, after it has run.
  auto* cb = new std::function<void(Result<Json>)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      view_, full.c_str(), -1, g_variant_builder_end(&b), nullptr, nullptr, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::function<void(Result<Json>)>> cb(static_cast<std::function<void(Result<Json>)>*>(data));
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        // On failure, WebKit's error message is passed to done, or a generic text when no GError
        // was set.
        if (v == nullptr) {
          std::string text = err ? err->message : "script failed";
          if (err) g_error_free(err);
          (*cb)(std::unexpected(text));
          return;
        }
        Json out = nullptr;
        // An undefined or null result becomes JSON null. Any other value is serialized by JSC and
        // parsed again under the nesting limit, so a result nested too deeply arrives as the
        // discarded value.
        if (!jsc_value_is_undefined(v) && !jsc_value_is_null(v)) {
          char* json = jsc_value_to_json(v, 0);
          if (json) {
            out = parse_page_json(json);
            g_free(json);
          }
        }
        g_object_unref(v);
        (*cb)(std::move(out));
      },
      cb);
}

void WindowImpl::dispatch_event(const Subscription& sub, std::string_view event, const std::string& payload_json) {
  // When the page has no bridge object (for instance while it is still loading), the event is
  // dropped in the page without an error.
  static const char* kBody =
      "const b = window.__glimmerdash;\n"
      "if (b) b.dispatch(handler, { event, id, payload: JSON.parse(payload) });";
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  // The handler and the id travel as doubles because they become JS numbers; ids are exact up to
  // 2^53.
  g_variant_builder_add(&b, "{sv}", "handler", g_variant_new_double(sub.handler));
  g_variant_builder_add(&b, "{sv}", "event", g_variant_new_string(std::string(event).c_str()));
  g_variant_builder_add(&b, "{sv}", "id", g_variant_new_double(static_cast<double>(sub.id)));
  g_variant_builder_add(&b, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
  // No callback is passed, so delivery is fire-and-forget and failures in the page are never
  // reported.
  webkit_web_view_call_async_javascript_function(view_, kBody, -1, g_variant_builder_end(&b), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

gboolean WindowImpl::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer p) {
  auto* self = static_cast<WindowImpl*>(p);
  JSCContext* context = jsc_value_get_context(value);
  Json msg;
  // Only string messages are parsed; any other value leaves msg as null, which carries no token
  // and is refused.
  if (jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    msg = parse_page_json(s ? s : "");
    g_free(s);
  }
  // "?" marks a message without a string cmd; it is used in error texts and for the check below.
  std::string command = msg.is_object() && msg.contains("cmd") && msg["cmd"].is_string()
                            ? msg["cmd"].get<std::string>() : std::string("?");
  // The reply is made before any check, so every path below, refusals included, answers through
  // the same slot.
  Reply answer = make_reply(reply, context, command);
  // Only the app's own top-level document may invoke anything. The message
  // handler is reachable from every frame, and the view's address is the top
  // frame's whoever posted, so the sender proves itself with the token that
  // only the top frame's bridge script holds.
  if (!carries_token(msg, self->token_) || !is_app_uri(webkit_web_view_get_uri(self->view_))) {
    answer(error_value("command " + command + " refused: the page is not the app's own"));
    return TRUE;
  }
  // The token is removed before dispatch, so the invocation passed on to handle_invocation no
  // longer contains it.
  msg.erase("token");
  // The sender proved itself but named no command.
  if (command == "?") {
    answer(error_value("malformed invocation"));
    return TRUE;
  }
  // true marks the invocation as coming from the local page, which the permission check in
  // dispatch_invocation uses.
  self->app_.handle_invocation(*self, std::move(msg), true, std::move(answer));
  return TRUE;
}

gboolean WindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer p) {
  auto* self = static_cast<WindowImpl*>(p);
  // Response decisions get WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Only a link click with a user gesture counts; navigations started by script never reach the
  // opener.
  bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
              webkit_navigation_action_is_user_gesture(action);
  // Only navigation actions to app URIs, about:blank or about:srcdoc are allowed. New-window
  // requests are always refused, even for app URIs.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (is_app_uri(uri) || (uri && (std::strcmp(uri, "about:blank") == 0 || std::strcmp(uri, "about:srcdoc") == 0)))) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Away from the app: never in this window, never in a new one. A link the
  // user followed goes to the desktop's default handler when the opener allows it.
  webkit_policy_decision_ignore(decision);
  if (link && uri) self->app_.open_external_link(uri);
  return TRUE;
}

void WindowImpl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer p) {
  auto* self = static_cast<WindowImpl*>(p);
  // A committed load is a new document whose page-side handlers are gone, so the window's
  // subscriptions are dropped.
  if (event == WEBKIT_LOAD_COMMITTED) self->app_.page_committed(self->config_.label);
  if (event == WEBKIT_LOAD_FINISHED) {
    std::string u = self->url();
    // The copy lets a handler add handlers while the loop runs.
    auto handlers = self->loaded_handlers_;
    for (auto& h : handlers) h(u);
  }
}

void WindowImpl::on_view_close(WebKitWebView*, gpointer p) {
  auto* self = static_cast<WindowImpl*>(p);
  // After on_destroy has run, window_ is null, so a close request from a destroyed window is
  // ignored.
  if (self->window_) gtk_widget_destroy(GTK_WIDGET(self->window_));
}

gboolean WindowImpl::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer p) {
  auto* self = static_cast<WindowImpl*>(p);
  // The state is read fresh from each event; is_maximized asks GTK directly instead of using
  // maximized_.
  self->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  self->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  // FALSE lets GTK's own handlers see the event as well.
  return FALSE;
}

void WindowImpl::on_destroy(GtkWidget*, gpointer p) {
  auto* self = static_cast<WindowImpl*>(p);
  // The label is copied because window_destroyed erases the app's map entry for this object.
  std::string label = self->config_.label;
  self->window_ = nullptr;
  self->app_.window_destroyed(label);
}

// ---- App ----------------------------------------------------------------------

AppImpl::AppImpl(Context context, std::vector<std::unique_ptr<Plugin>> plugins, SetupHook setup,
                 CommandHandler handler)
    : ctx_(std::move(context)), plugins_(std::move(plugins)), setup_(std::move(setup)), handler_(std::move(handler)) {
  // Recorded again in run, which defines the GUI thread as the one that runs the main loop.
  gui_thread_ = std::this_thread::get_id();
}

AppImpl::~AppImpl() {
  if (portal_cancel_) {
    // Cancelling the pending g_bus_get makes its callback return without touching this object.
    g_cancellable_cancel(portal_cancel_);
    g_object_unref(portal_cancel_);
  }
  if (portal_bus_) {
    if (portal_signal_) g_dbus_connection_signal_unsubscribe(portal_bus_, portal_signal_);
    g_object_unref(portal_bus_);
  }
}

// Functions are always queued, even on the GUI thread, so they run on a later main-loop iteration
// and never inside the caller.
void AppImpl::run_on_main(std::function<void()> fn) { idle_run(std::move(fn)); }

// The pointers returned do not own the plug-ins; they live as long as plugins_.
std::vector<Plugin*> AppImpl::plugins() {
  std::vector<Plugin*> out;
  for (auto& p : plugins_) out.push_back(p.get());
  return out;
}

void AppImpl::put_state(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(mutex_);
  // One value per type: a second put_state for the same type replaces the first.
  state_[type] = std::move(value);
}

std::shared_ptr<void> AppImpl::get_state(std::type_index type) {
  std::lock_guard lock(mutex_);
  auto it = state_.find(type);
  return it == state_.end() ? nullptr : it->second;
}

runtime::Runtime& AppImpl::runtime() {
  std::lock_guard lock(mutex_);
  // The runtime is created on first use; the mutex makes creation happen once across threads.
  if (!runtime_) runtime_ = std::make_unique<runtime::Runtime>();
  return *runtime_;
}

void AppImpl::exit(int status) {
  {
    std::lock_guard lock(mutex_);
    exit_status_ = status;
  }
  // exiting_ is set before the quit is queued, so windows destroyed during shutdown do not call
  // exit again with status 0.
  exiting_ = true;
  // gtk_main_quit runs on the GUI thread; run then returns exit_status_.
  run_on_main([] { gtk_main_quit(); });
}

Result<void> AppImpl::emit(std::string_view event, const Json& payload) {
  if (!valid_event_name(event)) return std::unexpected("invalid event name '" + std::string(event) + "'");
  // The payload is copied into the closure and delivered later on the GUI thread; success only
  // means the name was valid.
  run_on_main([this, e = std::string(event), payload] { deliver("", e, payload); });
  return {};
}

Result<void> AppImpl::emit_to(std::string_view window, std::string_view event, const Json& payload) {
  if (!valid_event_name(event)) return std::unexpected("invalid event name '" + std::string(event) + "'");
  run_on_main([this, w = std::string(window), e = std::string(event), payload] { deliver(w, e, payload); });
  return {};
}

// An empty window name broadcasts: native listeners run, then matching subscriptions in every
// window. A named window reaches only that window's subscriptions and skips the native listeners.
void AppImpl::deliver(std::string window, std::string event, Json payload) {
  if (window.empty()) {
    std::vector<std::function<void(const Json&)>> handlers;
    {
      std::lock_guard lock(mutex_);
      // Handlers are copied under the lock and called after it is released, so a handler may call
      // listen or unlisten without deadlocking.
      for (auto& [id, l] : listeners_)
        if (l.first == event) handlers.push_back(l.second);
    }
    for (auto& h : handlers) h(payload);
  }
  // The payload is serialized once for all the windows.
  std::string text = dump_json(payload);
  auto subs = subscriptions_;
  for (const auto& s : subs) {
    if (s.event != event || (!window.empty() && s.window != window)) continue;
    auto it = windows_.find(s.window);
    // Subscriptions of windows that are gone or have no view are skipped.
    if (it != windows_.end() && it->second->view()) it->second->dispatch_event(s, event, text);
  }
}

ListenerId AppImpl::listen(std::string event, std::function<void(const Json&)> handler) {
  std::lock_guard lock(mutex_);
  // Ids only increase and are never reused, so an unlisten for a stale id removes nothing.
  ListenerId id = next_listener_++;
  listeners_[id] = {std::move(event), std::move(handler)};
  return id;
}

void AppImpl::unlisten(ListenerId id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

std::shared_ptr<Window> AppImpl::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::string> AppImpl::window_labels() const {
  std::vector<std::string> out;
  for (const auto& [k, v] : windows_) out.push_back(k);
  return out;
}

Result<std::shared_ptr<TrayIcon>> AppImpl::create_tray(TrayOptions options) {
  if (!on_main_thread()) return std::unexpected(std::string("tray icons are created on the GUI thread"));
  std::string id = options.id;
  {
    std::lock_guard lock(mutex_);
    // Ids must be unique. The lock is released while make_tray builds the icon and taken again to
    // store it.
    if (trays_.count(id)) return std::unexpected("a tray icon with the id '" + id + "' exists already");
  }
  auto made = make_tray(*this, std::move(options));
  if (!made) return std::unexpected(made.error());
  std::lock_guard lock(mutex_);
  trays_[id] = *made;
  return as_icon(*made);
}

std::shared_ptr<TrayIcon> AppImpl::tray_by_id(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : as_icon(it->second);
}

bool AppImpl::remove_tray(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  if (it == trays_.end()) return false;
  trays_.erase(it);
  return true;
}

void AppImpl::open_external_link(const std::string& url) {
  // Without the opener plug-in, links are dropped; the opener's result is ignored either way.
  if (auto* opener = plugin<OpenerPlugin>()) (void)opener->open_url_in_scope(url);
}

void AppImpl::window_destroyed(const std::string& label) {
  auto it = windows_.find(label);
  if (it != windows_.end()) {
    // Keep the object alive until the queued work that refers to it has run.
    auto keep = it->second;
    windows_.erase(it);
    // The empty closure holds the last reference, so the window object is freed only after work
    // queued before it has run.
    run_on_main([keep] {});
  }
  // The window's page subscriptions go with it.
  std::erase_if(subscriptions_, [&](const Subscription& s) { return s.window == label; });
  // Closing the last window ends the app with status 0, unless an exit was already requested.
  if (windows_.empty() && !exiting_.load()) exit(0);
}

void AppImpl::page_committed(const std::string& window) {
  std::erase_if(subscriptions_, [&](const Subscription& s) { return s.window == window; });
}

// handler is the page-side handler number that dispatch_event sends back to the page.
std::uint64_t AppImpl::subscribe(const std::string& window, std::string event, double handler) {
  std::uint64_t id = next_subscription_++;
  subscriptions_.push_back({id, std::move(event), handler, window});
  return id;
}

void AppImpl::unsubscribe(const std::string& window, std::string_view event, std::uint64_t id) {
  // Only a subscription whose window, event and id all match is removed.
  std::erase_if(subscriptions_,
                [&](const Subscription& s) { return s.window == window && s.event == event && s.id == id; });
}

void AppImpl::handle_invocation(WindowImpl& window, Json message, bool local_page, Reply reply) {
  // ready_ stays false until the setup hook returns. Invocations wait in before_ready_ in arrival
  // order, and run replays them.
  if (!ready_) {
    // The setup hook has not finished; commands wait for the managed state.
    std::weak_ptr<WindowImpl> weak = window.weak_from_this();
    before_ready_.push_back(
        [this, weak, local_page, message = std::move(message), reply = std::move(reply)]() mutable {
          // A window that closed while waiting gets its reply answered with an error instead of a
          // dispatch.
          if (auto w = weak.lock()) dispatch_invocation(*w, std::move(message), local_page, std::move(reply));
          else reply(error_value("the window closed before the command ran"));
        });
    return;
  }
  dispatch_invocation(window, std::move(message), local_page, std::move(reply));
}

void AppImpl::dispatch_invocation(WindowImpl& window, Json msg, bool local_page, Reply reply) {
  // The discarded value from parse_page_json lands here as a malformed invocation.
  if (msg.is_discarded() || !msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string())
    return reply(error_value("malformed invocation"));
  std::string cmd = msg["cmd"].get<std::string>();
  // Missing or null args become {}; any other non-object is refused, so args of [1,2] gets the
  // error below.
  Json args = msg.contains("args") ? msg["args"] : Json::object();
  if (args.is_null()) args = Json::object();
  if (!args.is_object())
    return reply(error_value("invalid args for command `" + cmd + "`: the arguments must be an object"));

  // Commands that is_plugin_command rejects go to the application's handler, without a permission
  // check.
  if (!is_plugin_command(cmd)) {
    if (!handler_) return reply(error_value("command " + cmd + " not found"));
    // A library exception must not unwind into GTK: it becomes the answer.
    auto guard = reply;
    try {
      handler_(*this, cmd, args, std::move(reply));
    } catch (const std::exception& e) {
      guard(error_value("command " + cmd + " failed: " + e.what()));
    }
    return;
  }
  // Whether the page is local was settled when the message arrived, from the
  // frame that sent it.
  auto grants = ctx_.permissions.check(cmd, window.label(), local_page);
  if (!grants) return reply(error_value(grants.error()));
  // The text before the first dot picks the plug-in: "opener.open_url" goes to the plug-in named
  // "opener" as the sub-command "open_url".
  std::string prefix = cmd.substr(0, cmd.find('.'));
  // The first plug-in with that name wins; core plug-ins come first in plugins_.
  for (auto& p : plugins_) {
    if (p->name() != prefix) continue;
    auto guard = reply;
    Invocation inv{*this, window.label(), cmd, cmd.substr(prefix.size() + 1), std::move(args), std::move(*grants),
                   std::move(reply)};
    try {
      p->invoke(std::move(inv));
    } catch (const std::exception& e) {
      guard(error_value("command " + cmd + " failed: " + e.what()));
    }
    return;
  }
  // The name looked like a plug-in command, but no plug-in has that prefix.
  reply(error_value("command " + cmd + " is not available: the " + prefix + " plug-in is not registered"));
}

void AppImpl::set_theme(Theme t) {
  // Nothing happens when the theme is unchanged, so handlers only see real changes.
  if (t == theme_) return;
  theme_ = t;
  // Iterating a copy keeps the loop valid if a handler changes windows_.
  auto wins = windows_;
  for (auto& [k, w] : wins) w->theme_changed(t);
}

void AppImpl::watch_theme() {
  // The GTK setting is the fallback; the settings portal, when it answers,
  // is the desktop's own preference and wins.
  GtkSettings* gs = gtk_settings_get_default();
  // Dark when the prefer-dark flag is set or the theme name ends in "-dark", for example
  // "Adwaita-dark".
  auto from_gtk = [](GtkSettings* s) {
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(s, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
    bool dark = prefer_dark || (name && g_str_has_suffix(name, "-dark"));
    g_free(name);
    return dark ? Theme::Dark : Theme::Light;
  };
  if (gs) {
    theme_ = from_gtk(gs);
    auto on_notify = +[](GtkSettings* s, GParamSpec*, gpointer p) {
      auto* self = static_cast<AppImpl*>(p);
      // Once the portal has reported a preference, GTK setting changes are ignored.
      if (self->portal_theme_known_) return;
      gboolean prefer_dark = FALSE;
      gchar* name = nullptr;
      g_object_get(s, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
      bool dark = prefer_dark || (name && g_str_has_suffix(name, "-dark"));
      g_free(name);
      self->set_theme(dark ? Theme::Dark : Theme::Light);
    };
    g_signal_connect(gs, "notify::gtk-theme-name", G_CALLBACK(on_notify), this);
    g_signal_connect(gs, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_notify), this);
  }
  // The bus is reached without waiting: connecting took 50 to 100 ms of the
  // start on a busy machine, and the portal's answer comes later anyway.
  portal_cancel_ = g_cancellable_new();
  g_bus_get(
      G_BUS_TYPE_SESSION, portal_cancel_,
      +[](GObject*, GAsyncResult* res, gpointer p) {
        // A cancelled connection means the app is gone: `p` is not touched.
        GDBusConnection* bus = g_bus_get_finish(res, nullptr);
        // A failed connection leaves the GTK-derived theme in force.
        if (!bus) return;
        static_cast<AppImpl*>(p)->watch_portal(bus);
      },
      this);
}

void AppImpl::watch_portal(GDBusConnection* bus) {
  // The connection from g_bus_get_finish is owned here and released in the destructor.
  portal_bus_ = bus;
  // A static function pointer lets the captureless C callbacks below share this code; it consumes
  // the reference on value.
  static void (*s_apply)(AppImpl*, GVariant*) = [](AppImpl* self, GVariant* value) {
    // color-scheme: 0 no preference, 1 dark, 2 light.
    while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
      GVariant* inner = g_variant_get_variant(value);
      g_variant_unref(value);
      value = inner;
    }
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
      guint32 v = g_variant_get_uint32(value);
      // 0 or any unknown value leaves the theme unchanged and portal_theme_known_ unset, so the
      // GTK fallback keeps working.
      if (v == 1 || v == 2) {
        self->portal_theme_known_ = true;
        self->set_theme(v == 1 ? Theme::Dark : Theme::Light);
      }
    }
    if (value) g_variant_unref(value);
  };
  portal_signal_ = g_dbus_connection_signal_subscribe(
      portal_bus_, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings", "SettingChanged",
      "/org/freedesktop/portal/desktop", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer p) {
        const gchar* ns = nullptr;
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        // The &s strings borrow from params; v yields a new reference that is either passed to
        // s_apply or released.
        g_variant_get(params, "(&s&sv)", &ns, &key, &value);
        if (g_strcmp0(ns, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0)
          s_apply(static_cast<AppImpl*>(p), value);
        else if (value)
          g_variant_unref(value);
      },
      this, nullptr);
  g_dbus_connection_call(
      portal_bus_, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.Settings", "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer p) {
        GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr);
        if (!r) return;
        GVariant* v = nullptr;
        g_variant_get(r, "(v)", &v);
        g_variant_unref(r);
        // s_apply takes ownership of v's reference.
        s_apply(static_cast<AppImpl*>(p), v);
      },
      this);
}

namespace {

void serve_scheme_request(WebKitURISchemeRequest* request, gpointer p) {
  auto* app = static_cast<AppImpl*>(p);
  const Context& ctx = app->context();
  // ENCODED keeps percent escapes in the path, which goes to serve_asset as it is.
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  std::string host = uri && g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  std::string path = uri ? g_uri_get_path(uri) : "";
  if (uri) g_uri_unref(uri);
  std::optional<AssetResponse> r;
  // Only the app's host is served; other hosts, a build without assets and an unknown path all end
  // as not found.
  if (host == kHost && ctx.assets) r = serve_asset(*ctx.assets, ctx.csp_hashes, ctx.csp, path);
  if (!r) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no embedded file for %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // The body moves to the heap because the memory stream reads it in place; the no-op destroy
  // function leaves freeing to the data attached below.
  auto* body = new std::string(std::move(r->body));
  GInputStream* stream = g_memory_input_stream_new_from_data(body->data(), static_cast<gssize>(body->size()),
                                                             [](gpointer) {});
  // The stream does not own the text: free it with the stream.
  g_object_set_data_full(G_OBJECT(stream), "glimmerdash-body", body,
                         [](gpointer b) { delete static_cast<std::string*>(b); });
  // The body's size is given as the response length.
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  webkit_uri_scheme_response_set_status(resp, 200, "OK");
  webkit_uri_scheme_response_set_content_type(resp, r->mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", r->mime.c_str());
  if (r->csp) soup_message_headers_append(headers, "Content-Security-Policy", r->csp->c_str());
  webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
}

}  // namespace

std::expected<int, RunError> AppImpl::run() {
  // The thread that calls run is the GUI thread that on_main_thread checks.
  gui_thread_ = std::this_thread::get_id();
  // Plug-ins start before GTK is initialized; the first one that fails stops the run with its name
  // in the error.
  for (auto& p : plugins_) {
    auto started = p->start(*this);
    if (!started) return std::unexpected(RunError{RunError::Kind::Build, std::string(p->name()) + ": " + started.error()});
  }
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(RunError{RunError::Kind::Build, "cannot open the display"});
  watch_theme();
  // gui_ready comes after GTK init and the initial theme reading.
  for (auto& p : plugins_) p->gui_ready(*this);

  WebKitWebsiteDataManager* data = nullptr;
  // With a data directory, website data and cache live under its "data" and "cache"
  // subdirectories; without one, the data manager is ephemeral.
  if (ctx_.webview_data_dir) {
    std::string base = (*ctx_.webview_data_dir / "data").string();
    std::string cache = (*ctx_.webview_data_dir / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(),
                                           nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  // The context keeps its own reference to the data manager.
  g_object_unref(data);
  // The scheme is registered before any window is built, so the first page load is served.
  webkit_web_context_register_uri_scheme(web_context_, kScheme.data(), &serve_scheme_request, this, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(web_context_);
  // Marked secure and CORS-enabled, so pages from the private scheme count as a secure origin.
  webkit_security_manager_register_uri_scheme_as_secure(sm, kScheme.data());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kScheme.data());
  if (ctx_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
                       auto* self = static_cast<AppImpl*>(p);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, self->ctx_.identity.product_name.c_str());
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer p) -> WebKitWebView* {
                                          auto* self = static_cast<AppImpl*>(p);
                                          // Automation reuses the first window in the map that has
                                          // a view and never creates one; with no such window it
                                          // returns nullptr.
                                          for (auto& [k, w] : self->windows_)
                                            if (w->view()) return w->view();
                                          return nullptr;
                                        }),
                                        self);
                     }),
                     this);
  }

  // Only windows marked create_at_start are built, in configuration order; one failed build ends
  // run before the setup hook runs.
  for (const auto& wc : ctx_.windows) {
    if (!wc.create_at_start) continue;
    auto w = std::make_shared<WindowImpl>(*this, wc);
    windows_[wc.label] = w;
    auto built = w->build(web_context_);
    if (!built) return std::unexpected(RunError{RunError::Kind::Window, built.error()});
  }

  if (setup_) {
    // Invocations that arrive before ready_ is set wait in before_ready_.
    auto done = setup_(*this);
    if (!done) return std::unexpected(RunError{RunError::Kind::Setup, done.error()});
  }
  ready_ = true;
  // before_ready_ is moved out first; the waiting invocations then run in the order they arrived.
  auto waiting = std::move(before_ready_);
  for (auto& fn : waiting) fn();

  // gtk_main blocks until exit queues gtk_main_quit.
  gtk_main();
  std::lock_guard lock(mutex_);
  // exit_status_ is read under the same lock exit writes it with.
  return exit_status_;
}

}  // namespace detail

// ---- Builder -------------------------------------------------------------------

struct Builder::Impl {
  std::vector<std::unique_ptr<Plugin>> plugins;
  SetupHook setup;
  CommandHandler handler;
};

Builder::Builder() : impl_(std::make_unique<Impl>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  impl_->plugins.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  impl_->setup = std::move(hook);
  return *this;
}
Builder& Builder::command_handler(CommandHandler handler) {
  impl_->handler = std::move(handler);
  return *this;
}

std::expected<int, RunError> Builder::run(Context context) {
  // Core plug-ins come first, so on a name clash dispatch_invocation finds the core plug-in.
  auto plugins = detail::make_core_plugins();
  for (auto& p : impl_->plugins) plugins.push_back(std::move(p));
  // The builder's list is left empty after its plug-ins have moved.
  impl_->plugins.clear();
  // The application lives until the process ends: background tasks may still
  // hold references to it while the process exits.
  auto* app = new detail::AppImpl(std::move(context), std::move(plugins), std::move(impl_->setup),
                                  std::move(impl_->handler));
  return app->run();
}

// ---- Image -------------------------------------------------------------------------

Result<Image> Image::from_png(std::span<const std::uint8_t> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return std::unexpected(std::string("no PNG decoder"));
  GError* err = nullptr;
  // close must succeed as well, because it finishes decoding; a failure in either step returns the
  // loader's message.
  if (!gdk_pixbuf_loader_write(loader, png.data(), png.size(), &err) || !gdk_pixbuf_loader_close(loader, &err)) {
    std::string text = err ? err->message : "the PNG data could not be decoded";
    if (err) g_error_free(err);
    g_object_unref(loader);
    return std::unexpected(text);
  }
  // The loader owns this pixbuf; only the loader is released.
  GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);
  if (!pb) {
    g_object_unref(loader);
    return std::unexpected(std::string("the PNG data holds no image"));
  }
  // A pixbuf without alpha gets an opaque alpha channel in a new pixbuf (FALSE means no colour
  // becomes transparent); either way, this code holds exactly one reference on rgba.
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pb) ? GDK_PIXBUF(g_object_ref(pb)) : gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0);
  Image img;
  img.width = gdk_pixbuf_get_width(rgba);
  img.height = gdk_pixbuf_get_height(rgba);
  // Rows may be padded beyond width × 4 bytes, so they are copied one at a time into the packed
  // buffer.
  int stride = gdk_pixbuf_get_rowstride(rgba);
  const guint8* px = gdk_pixbuf_read_pixels(rgba);
  img.rgba.resize(static_cast<std::size_t>(img.width) * img.height * 4);
  for (int y = 0; y < img.height; ++y)
    std::memcpy(img.rgba.data() + static_cast<std::size_t>(y) * img.width * 4, px + static_cast<std::size_t>(y) * stride,
                static_cast<std::size_t>(img.width) * 4);
  g_object_unref(rgba);
  g_object_unref(loader);
  return img;
}

Result<Image> Image::from_rgba(std::vector<std::uint8_t> rgba, int width, int height) {
  // This is the same rule as pixbuf_from_image; a 2 × 2 image needs exactly 16 bytes.
  if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4)
    return std::unexpected("the pixel data does not match a " + std::to_string(width) + " x " + std::to_string(height) +
                           " RGBA image");
  return Image{width, height, std::move(rgba)};
}

}  // namespace glimmerdash::shell
