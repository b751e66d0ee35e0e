// The core plug-ins of every app: app, event, image, menu, path, resources,
// tray, webview and window. Pages reach them only through the permission table.
#include <glib.h>

#include <filesystem>

#include "shell/internal.hpp"

namespace glimmerdash::shell::detail {
namespace {

using Answer = std::expected<Json, Json>;

// Wraps a text as the error side of an Answer. Every refusal in this file goes through here, so a
// page always receives the error as a JSON string.
Answer fail(std::string text) { return std::unexpected(Json(std::move(text))); }

// Converts a Result into an Answer. An error passes through as its text and to_json is never
// called; a value goes through to_json. For example, a failing inner_size() replies with its
// message instead of a size object.
template <class T>
Answer from(const Result<T>& r, auto&& to_json) {
  if (!r) return fail(r.error());
  return to_json(*r);
}

// Returns nullopt both when the key is absent and when its value is not a string. A number under
// "path" is therefore treated like a missing path, and callers answer with bad_arg.
std::optional<std::string> text_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Builds the argument error text. For example, key "path", command "path.basename" and expected "a
// text" give "invalid args `path` for command `path.basename`: expected a text".
Answer bad_arg(const Invocation& inv, const char* key, const char* expected) {
  return fail("invalid args `" + std::string(key) + "` for command `" + inv.command + "`: expected " + expected);
}

// The static_cast is unchecked and assumes that every App handed to these plug-ins is really an
// AppImpl.
AppImpl& impl(App& app) { return static_cast<AppImpl&>(app); }

// Resources the shell holds for a page (images), closed with resources.close.
struct ResourceTable {
  // Guards both images and next. The image and resources plug-ins share one table and may be
  // invoked concurrently.
  std::mutex mutex;
  std::map<std::uint64_t, Image> images;
  // Starts at 1 and only ever increments, so an id is not handed out again within one table even
  // after resources.close frees it.
  std::uint64_t next = 1;
};

// Answers identity queries from the app context. Listener and app-control commands are listed so
// they are recognised, but every branch for them refuses.
class AppPlugin : public Plugin {
 public:
  std::string_view name() const override { return "app"; }
  std::vector<std::string> commands() const override {
    return {"app.name",      "app.identifier", "app.version", "app.package_kind",  "app.shell_version",
            "app.supports_multiple_windows", "app.register_listener", "app.remove_listener", "app.hide",
            "app.show", "app.set_theme", "app.remove_data_store"};
  }
  // The checks compare inv.name with bare names such as "name", while the full inv.command
  // ("app.name") is kept for error texts.
  void invoke(Invocation inv) override {
    const auto& id = inv.app.context().identity;
    const std::string_view n = inv.name;
    if (n == "name") return inv.reply(Json(id.product_name));
    if (n == "identifier") return inv.reply(Json(id.identifier));
    if (n == "version") return inv.reply(Json(id.version));
    if (n == "package_kind") return inv.reply(Json("native"));
    // For a version "1.2.0" the reply is "glimmerdash-shell 1.2.0".
    if (n == "shell_version") return inv.reply(Json(std::string("glimmerdash-shell ") + id.version));
    if (n == "supports_multiple_windows") return inv.reply(Json(true));
    if (n == "register_listener" || n == "remove_listener")
      return inv.reply(fail(inv.command + " is not supported: this desktop sends no application events"));
    if (n == "hide" || n == "show" || n == "set_theme" || n == "remove_data_store")
      return inv.reply(fail(inv.command + " is not available to pages"));
    inv.reply(fail("unknown command " + inv.command));
  }
};

// Subscribes, unsubscribes and emits named events. Every command needs an "event" text, which is
// checked first, so even unlisten fails without it.
class EventPlugin : public Plugin {
 public:
  std::string_view name() const override { return "event"; }
  std::vector<std::string> commands() const override {
    return {"event.listen", "event.unlisten", "event.emit", "event.emit_to"};
  }
  void invoke(Invocation inv) override {
    auto event = text_arg(inv.args, "event");
    if (!event) return inv.reply(bad_arg(inv, "event", "an event name"));
    AppImpl& app = impl(inv.app);
    if (inv.name == "listen") {
      auto it = inv.args.find("handler");
      if (it == inv.args.end() || !it->is_number()) return inv.reply(bad_arg(inv, "handler", "a callback id"));
      // The handler is the numeric callback id from registerCallback in the bridge script, read as
      // a double. Whatever subscribe returns is the reply, and unlisten later expects that value
      // as an unsigned "eventId".
      return inv.reply(Json(app.subscribe(inv.window, *event, it->get<double>())));
    }
    if (inv.name == "unlisten") {
      auto it = inv.args.find("eventId");
      // is_number_unsigned rejects negative, fractional and non-numeric ids before unsubscribe is
      // reached.
      if (it == inv.args.end() || !it->is_number_unsigned()) return inv.reply(bad_arg(inv, "eventId", "a subscription id"));
      app.unsubscribe(inv.window, *event, it->get<std::uint64_t>());
      return inv.reply(Json(nullptr));
    }
    // A missing payload becomes null, so emit and emit_to still proceed without one.
    Json payload = inv.args.contains("payload") ? inv.args["payload"] : Json(nullptr);
    if (inv.name == "emit") {
      auto r = app.emit(*event, payload);
      return inv.reply(r ? Answer(Json(nullptr)) : fail(r.error()));
    }
    if (inv.name == "emit_to") {
      auto target = text_arg(inv.args, "target");
      if (!target) return inv.reply(bad_arg(inv, "target", "a window label"));
      auto r = app.emit_to(*target, *event, payload);
      return inv.reply(r ? Answer(Json(nullptr)) : fail(r.error()));
    }
    inv.reply(fail("unknown command " + inv.command));
  }
};

// Decodes or builds images and keeps them in the shared table. The page receives only a numeric
// id, which image.rgba and image.size look up and resources.close frees.
class ImagePlugin : public Plugin {
 public:
  explicit ImagePlugin(std::shared_ptr<ResourceTable> res) : res_(std::move(res)) {}
  std::string_view name() const override { return "image"; }
  std::vector<std::string> commands() const override {
    return {"image.from_bytes", "image.from_path", "image.new", "image.rgba", "image.size"};
  }
  void invoke(Invocation inv) override {
    const std::string_view n = inv.name;
    // Stores a successful image under the table lock and replies with its new id. A failed decode
    // takes no id, so next advances only on success.
    auto keep = [&](Result<Image> img) -> Answer {
      if (!img) return fail(img.error());
      std::lock_guard lock(res_->mutex);
      std::uint64_t id = res_->next++;
      res_->images[id] = std::move(*img);
      return Json(id);
    };
    // Accepts only an array whose every element is an unsigned integer up to 255. For example,
    // [0,255,256] is rejected as a whole rather than truncated, and a non-array gives nullopt.
    auto bytes_of = [](const Json& j) -> std::optional<std::vector<std::uint8_t>> {
      if (!j.is_array()) return std::nullopt;
      std::vector<std::uint8_t> out;
      out.reserve(j.size());
      for (const auto& b : j) {
        if (!b.is_number_unsigned() || b.get<unsigned>() > 255) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(b.get<unsigned>()));
      }
      return out;
    };
    if (n == "from_bytes") {
      // value() yields null when "bytes" is missing, and bytes_of rejects null as not an array.
      auto bytes = bytes_of(inv.args.value("bytes", Json()));
      if (!bytes) return inv.reply(bad_arg(inv, "bytes", "a list of bytes"));
      return inv.reply(keep(Image::from_png(*bytes)));
    }
    if (n == "from_path") {
      auto path = text_arg(inv.args, "path");
      if (!path) return inv.reply(bad_arg(inv, "path", "a text"));
      // g_file_get_contents allocates data. It is released with g_free as soon as from_png
      // returns, so the decode must be finished with the buffer by then.
      gchar* data = nullptr;
      gsize len = 0;
      GError* err = nullptr;
      if (!g_file_get_contents(path->c_str(), &data, &len, &err)) {
        // err is checked before use even on failure; without it the message falls back to
        // "unreadable".
        std::string text = err ? err->message : "unreadable";
        if (err) g_error_free(err);
        return inv.reply(fail("could not read " + *path + ": " + text));
      }
      auto img = Image::from_png({reinterpret_cast<const std::uint8_t*>(data), len});
      g_free(data);
      return inv.reply(keep(std::move(img)));
    }
    if (n == "new") {
      auto bytes = bytes_of(inv.args.value("rgba", Json()));
      if (!bytes) return inv.reply(bad_arg(inv, "rgba", "a list of bytes"));
      // Width and height default to 0 when absent. This branch does not compare them with the
      // number of bytes given.
      return inv.reply(keep(Image::from_rgba(std::move(*bytes), inv.args.value("width", 0), inv.args.value("height", 0))));
    }
    if (n == "rgba" || n == "size") {
      auto it = inv.args.find("rid");
      if (it == inv.args.end() || !it->is_number_unsigned()) return inv.reply(bad_arg(inv, "rid", "an image id"));
      // The lock is held across the lookup and the read, so a concurrent resources.close cannot
      // erase the entry in between.
      std::lock_guard lock(res_->mutex);
      auto img = res_->images.find(it->get<std::uint64_t>());
      if (img == res_->images.end()) return inv.reply(fail("no image with that id"));
      if (n == "size") return inv.reply(Json{{"width", img->second.width}, {"height", img->second.height}});
      return inv.reply(Json(img->second.rgba));
    }
    inv.reply(fail("unknown command " + inv.command));
  }

 private:
  std::shared_ptr<ResourceTable> res_;
};

// Frees entries of the shared table by id. Closing the same id twice fails the second time with
// "no resource with that id".
class ResourcesPlugin : public Plugin {
 public:
  explicit ResourcesPlugin(std::shared_ptr<ResourceTable> res) : res_(std::move(res)) {}
  std::string_view name() const override { return "resources"; }
  std::vector<std::string> commands() const override { return {"resources.close"}; }
  void invoke(Invocation inv) override {
    if (inv.name != "close") return inv.reply(fail("unknown command " + inv.command));
    auto it = inv.args.find("rid");
    if (it == inv.args.end() || !it->is_number_unsigned()) return inv.reply(bad_arg(inv, "rid", "a resource id"));
    std::lock_guard lock(res_->mutex);
    if (res_->images.erase(it->get<std::uint64_t>()) == 0) return inv.reply(fail("no resource with that id"));
    inv.reply(Json(nullptr));
  }

 private:
  std::shared_ptr<ResourceTable> res_;
};

// Works lexically on path text, except that resolve starts from the working directory and
// resolve_directory asks GLib for user folders.
class PathPlugin : public Plugin {
 public:
  std::string_view name() const override { return "path"; }
  std::vector<std::string> commands() const override {
    return {"path.join", "path.normalize", "path.resolve", "path.resolve_directory",
            "path.dirname", "path.basename", "path.extname", "path.is_absolute"};
  }
  void invoke(Invocation inv) override {
    namespace fs = std::filesystem;
    const std::string_view n = inv.name;
    if (n == "join" || n == "resolve") {
      auto it = inv.args.find("paths");
      if (it == inv.args.end() || !it->is_array()) return inv.reply(bad_arg(inv, "paths", "a list of texts"));
      // Because /= with an absolute operand replaces the path, ["a","/b","c"] gives "/b/c" for
      // both commands. A join of ["a","..","b"] builds "a/../b", which lexically_normal turns into
      // "b".
      fs::path out = n == "resolve" ? fs::current_path() : fs::path();
      for (const auto& p : *it) {
        if (!p.is_string()) return inv.reply(bad_arg(inv, "paths", "a list of texts"));
        out /= p.get<std::string>();
      }
      return inv.reply(Json(out.lexically_normal().string()));
    }
    if (n == "resolve_directory") {
      auto dir = text_arg(inv.args, "directory");
      if (!dir) return inv.reply(bad_arg(inv, "directory", "a folder name"));
      const auto& id = inv.app.context().identity.identifier;
      std::optional<fs::path> base;
      // g_get_user_special_dir may return null when no such folder is configured; that case ends
      // in the "the system names no … folder" reply.
      auto special = [](GUserDirectory d) -> std::optional<fs::path> {
        const char* p = g_get_user_special_dir(d);
        if (!p) return std::nullopt;
        return fs::path(p);
      };
      // The app_* folders append the identifier, for example <data dir>/<identifier>; app_log adds
      // "logs" beneath that.
      if (*dir == "home") base = fs::path(g_get_home_dir());
      else if (*dir == "data") base = fs::path(g_get_user_data_dir());
      else if (*dir == "config") base = fs::path(g_get_user_config_dir());
      else if (*dir == "cache") base = fs::path(g_get_user_cache_dir());
      else if (*dir == "app_data") base = fs::path(g_get_user_data_dir()) / id;
      else if (*dir == "app_config") base = fs::path(g_get_user_config_dir()) / id;
      else if (*dir == "app_cache") base = fs::path(g_get_user_cache_dir()) / id;
      else if (*dir == "app_log") base = fs::path(g_get_user_data_dir()) / id / "logs";
      else if (*dir == "temp") base = fs::path(g_get_tmp_dir());
      else if (*dir == "download") base = special(G_USER_DIRECTORY_DOWNLOAD);
      else if (*dir == "desktop") base = special(G_USER_DIRECTORY_DESKTOP);
      else if (*dir == "document") base = special(G_USER_DIRECTORY_DOCUMENTS);
      else if (*dir == "picture") base = special(G_USER_DIRECTORY_PICTURES);
      else if (*dir == "music") base = special(G_USER_DIRECTORY_MUSIC);
      else if (*dir == "video") base = special(G_USER_DIRECTORY_VIDEOS);
      else return inv.reply(fail("unknown folder '" + *dir + "'"));
      if (!base) return inv.reply(fail("the system names no " + *dir + " folder"));
      auto sub = text_arg(inv.args, "path");
      // An optional "path" text is joined under the base and normalised. For example, base /home/u
      // with path "a/../b" gives /home/u/b.
      return inv.reply(Json((sub ? *base / *sub : *base).lexically_normal().string()));
    }
    auto path = text_arg(inv.args, "path");
    if (!path) return inv.reply(bad_arg(inv, "path", "a text"));
    fs::path p(*path);
    if (n == "normalize") return inv.reply(Json(p.lexically_normal().string()));
    if (n == "dirname") {
      // A bare name such as "file.txt" has no parent path and is refused; "/a" gives "/".
      if (!p.has_parent_path()) return inv.reply(fail("the path " + *path + " has no parent folder"));
      return inv.reply(Json(p.parent_path().string()));
    }
    if (n == "basename") {
      auto name = p.filename().string();
      // The suffix is cut only when the name is strictly longer than it. Name "a.txt" with ext
      // ".txt" gives "a", while name ".txt" with ".txt" stays ".txt" instead of becoming empty.
      if (auto ext = text_arg(inv.args, "ext"); ext && name.size() > ext->size() &&
                                                  name.compare(name.size() - ext->size(), ext->size(), *ext) == 0)
        name.resize(name.size() - ext->size());
      // Reached for paths whose filename part is empty, such as one ending in a separator.
      if (name.empty()) return inv.reply(fail("the path " + *path + " has no file name"));
      return inv.reply(Json(name));
    }
    if (n == "extname") {
      // extension() keeps the dot, and substr(1) drops it: "a.tar.gz" gives ".gz" and then "gz". A
      // dotfile such as ".bashrc" has no extension here and is refused.
      auto ext = p.extension().string();
      if (ext.empty()) return inv.reply(fail("the path " + *path + " has no extension"));
      return inv.reply(Json(ext.substr(1)));
    }
    if (n == "is_absolute") return inv.reply(Json(p.is_absolute()));
    inv.reply(fail("unknown command " + inv.command));
  }
};

// Menus and tray icons belong to the program; pages may ask but get a clear
// refusal rather than a half-working copy.
class NativeOnlyPlugin : public Plugin {
 public:
  // The name is also used as the noun in refusals with "s" appended, so "menu" reads "the program
  // owns its menus".
  NativeOnlyPlugin(std::string name, std::vector<std::string> commands)
      : name_(std::move(name)), commands_(std::move(commands)) {}
  std::string_view name() const override { return name_; }
  std::vector<std::string> commands() const override { return commands_; }
  void invoke(Invocation inv) override {
    // inv.command carries the plug-in prefix, matching entries such as "menu.new" in commands_.
    if (std::find(commands_.begin(), commands_.end(), inv.command) == commands_.end())
      return inv.reply(fail("unknown command " + inv.command));
    // tray.get_by_id is the one command answered: it echoes the id when the program has such a
    // tray and otherwise replies null.
    if (inv.command == "tray.get_by_id") {
      auto id = text_arg(inv.args, "id");
      if (!id) return inv.reply(bad_arg(inv, "id", "a text"));
      return inv.reply(inv.app.tray_by_id(*id) ? Json(*id) : Json(nullptr));
    }
    inv.reply(fail(inv.command + " is not available to pages: the program owns its " + name_ + "s"));
  }

 private:
  std::string name_;
  std::vector<std::string> commands_;
};

// Treats each window as one web view. The list reply uses the same label for both "label" and
// "windowLabel".
class WebviewPlugin : public Plugin {
 public:
  std::string_view name() const override { return "webview"; }
  std::vector<std::string> commands() const override {
    return {"webview.list", "webview.position", "webview.size", "webview.toggle_devtools"};
  }
  void invoke(Invocation inv) override {
    AppImpl& app = impl(inv.app);
    if (inv.name == "list") {
      Json out = Json::array();
      for (const auto& l : app.window_labels()) out.push_back({{"label", l}, {"windowLabel", l}});
      return inv.reply(out);
    }
    // Without a "label" argument the query applies to the calling window.
    auto label = text_arg(inv.args, "label").value_or(inv.window);
    // The static_pointer_cast is unchecked and assumes windows are WindowImpl; a missing window
    // stays null and is refused below.
    auto w = std::static_pointer_cast<WindowImpl>(app.window(label));
    if (!w) return inv.reply(fail("no web view with the label '" + label + "'"));
    // Replies (0,0) for every web view, whatever the window's position.
    if (inv.name == "position") return inv.reply(Json{{"x", 0}, {"y", 0}});
    if (inv.name == "size")
      return inv.reply(from(w->inner_size(), [](Size s) { return Json{{"width", s.width}, {"height", s.height}}; }));
    if (inv.name == "toggle_devtools")
      return inv.reply(fail("webview.toggle_devtools is not available: this build has no developer tools"));
    inv.reply(fail("unknown command " + inv.command));
  }
};

// Multiplies GDK's geometry by the monitor's integer scale factor. For example, a width of 1280 at
// scale 2 is reported as 2560. A null monitor gives JSON null, and a null model gives a null name.
Json monitor_json(GdkMonitor* m) {
  if (m == nullptr) return nullptr;
  GdkRectangle geo{}, work{};
  gdk_monitor_get_geometry(m, &geo);
  gdk_monitor_get_workarea(m, &work);
  int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return Json{{"name", model ? Json(model) : Json(nullptr)},
              {"position", {{"x", geo.x * scale}, {"y", geo.y * scale}}},
              {"size", {{"width", geo.width * scale}, {"height", geo.height * scale}}},
              {"workArea",
               {{"position", {{"x", work.x * scale}, {"y", work.y * scale}}},
                {"size", {{"width", work.width * scale}, {"height", work.height * scale}}}}},
              {"scaleFactor", scale}};
}

// Answers read-only window queries and toggle_maximize, which the drag-region script sends on a
// double press. Every listed setter reaches the final refusal.
class WindowPlugin : public Plugin {
 public:
  std::string_view name() const override { return "window"; }
  std::vector<std::string> commands() const override {
    return {"window.list", "window.scale_factor", "window.inner_position", "window.outer_position",
            "window.inner_size", "window.outer_size", "window.is_fullscreen", "window.is_minimized",
            "window.is_maximized", "window.is_focused", "window.is_decorated", "window.is_resizable",
            "window.is_maximizable", "window.is_minimizable", "window.is_closable", "window.is_visible",
            "window.is_enabled", "window.is_always_on_top", "window.is_always_on_bottom", "window.is_skip_taskbar",
            "window.title", "window.theme", "window.current_monitor", "window.primary_monitor",
            "window.monitor_from_point", "window.available_monitors", "window.cursor_position",
            "window.toggle_maximize",
            // Changing a window: known, never granted to pages.
            "window.start_dragging", "window.start_resize_dragging", "window.set_size", "window.set_position",
            "window.close", "window.show", "window.hide", "window.set_focus", "window.set_title",
            "window.set_decorations", "window.set_min_size", "window.set_max_size", "window.maximize",
            "window.minimize", "window.unmaximize", "window.set_icon"};
  }
  void invoke(Invocation inv) override {
    AppImpl& app = impl(inv.app);
    const std::string_view n = inv.name;
    if (n == "list") return inv.reply(Json(app.window_labels()));
    // The display may be null; the monitor commands then reply null or an empty list rather than
    // failing.
    GdkDisplay* display = gdk_display_get_default();
    if (n == "primary_monitor") return inv.reply(monitor_json(display ? gdk_display_get_primary_monitor(display) : nullptr));
    if (n == "available_monitors") {
      Json out = Json::array();
      if (display)
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
          out.push_back(monitor_json(gdk_display_get_monitor(display, i)));
      return inv.reply(out);
    }
    if (n == "monitor_from_point") {
      if (!display) return inv.reply(Json(nullptr));
      // Missing coordinates default to 0, and the point is passed to GDK unscaled.
      return inv.reply(monitor_json(gdk_display_get_monitor_at_point(display, inv.args.value("x", 0), inv.args.value("y", 0))));
    }
    if (n == "cursor_position") {
      if (!display) return inv.reply(fail("no display"));
      GdkSeat* seat = gdk_display_get_default_seat(display);
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (!pointer) return inv.reply(fail("no pointer device"));
      int x = 0, y = 0;
      // A null screen argument skips that output; x and y are the pointer position as GDK reports
      // it.
      gdk_device_get_position(pointer, nullptr, &x, &y);
      return inv.reply(Json{{"x", x}, {"y", y}});
    }
    auto label = text_arg(inv.args, "label").value_or(inv.window);
    auto w = std::static_pointer_cast<WindowImpl>(app.window(label));
    // A window without a GtkWindow is refused the same way as an unknown label, because the flags
    // below read the GtkWindow directly.
    if (!w || !w->gtk_window()) return inv.reply(fail("no window with the label '" + label + "'"));
    GtkWindow* gw = w->gtk_window();
    auto size_json = [](Size s) { return Json{{"width", s.width}, {"height", s.height}}; };
    auto pos_json = [](Position p) { return Json{{"x", p.x}, {"y", p.y}}; };
    auto flag = [](bool b) { return Json(b); };
    if (n == "scale_factor") return inv.reply(from(w->scale_factor(), [](double d) { return Json(d); }));
    if (n == "inner_position") return inv.reply(from(w->inner_position(), pos_json));
    if (n == "outer_position") return inv.reply(from(w->outer_position(), pos_json));
    if (n == "inner_size") return inv.reply(from(w->inner_size(), size_json));
    if (n == "outer_size") return inv.reply(from(w->outer_size(), size_json));
    if (n == "is_maximized") return inv.reply(from(w->is_maximized(), flag));
    if (n == "is_minimized") return inv.reply(from(w->is_minimized(), flag));
    if (n == "is_focused") return inv.reply(from(w->is_focused(), flag));
    if (n == "is_visible") return inv.reply(from(w->is_visible(), flag));
    if (n == "title") return inv.reply(from(w->title(), [](const std::string& t) { return Json(t); }));
    if (n == "theme")
      return inv.reply(from(w->theme(), [](Theme t) { return Json(t == Theme::Dark ? "dark" : "light"); }));
    // Fullscreen is read from the GdkWindow state bits. A window without a GdkWindow reports
    // false.
    if (n == "is_fullscreen") {
      GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(gw));
      return inv.reply(Json(g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_FULLSCREEN) != 0));
    }
    if (n == "is_decorated") return inv.reply(Json(static_cast<bool>(gtk_window_get_decorated(gw))));
    if (n == "is_resizable") return inv.reply(Json(static_cast<bool>(gtk_window_get_resizable(gw))));
    // Reports true only when the configuration allows maximising and the window is currently
    // resizable.
    if (n == "is_maximizable") return inv.reply(Json(w->config().maximizable && gtk_window_get_resizable(gw)));
    if (n == "is_minimizable") return inv.reply(Json(w->config().minimizable));
    if (n == "is_closable") return inv.reply(Json(static_cast<bool>(gtk_window_get_deletable(gw))));
    if (n == "is_enabled") return inv.reply(Json(static_cast<bool>(gtk_widget_get_sensitive(GTK_WIDGET(gw)))));
    // Reported from the window's configuration, not from the live GTK state.
    if (n == "is_always_on_top") return inv.reply(Json(w->config().always_on_top));
    if (n == "is_always_on_bottom") return inv.reply(Json(false));
    if (n == "is_skip_taskbar") return inv.reply(Json(static_cast<bool>(gtk_window_get_skip_taskbar_hint(gw))));
    if (n == "current_monitor") {
      GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(gw));
      if (!display || !g) return inv.reply(Json(nullptr));
      return inv.reply(monitor_json(gdk_display_get_monitor_at_window(display, g)));
    }
    if (n == "toggle_maximize") {
      auto r = w->toggle_maximize();
      return inv.reply(r ? Answer(Json(nullptr)) : fail(r.error()));
    }
    // Every setter listed in commands() ends here.
    inv.reply(fail(inv.command + " is not available to pages"));
  }
};

}  // namespace

// Builds one ResourceTable shared by the image and resources plug-ins, so ids from image.* can be
// freed with resources.close. Each call makes a fresh table.
std::vector<std::unique_ptr<Plugin>> make_core_plugins() {
  auto res = std::make_shared<ResourceTable>();
  std::vector<std::unique_ptr<Plugin>> out;
  out.push_back(std::make_unique<AppPlugin>());
  out.push_back(std::make_unique<EventPlugin>());
  out.push_back(std::make_unique<ImagePlugin>(res));
  out.push_back(std::make_unique<NativeOnlyPlugin>(
      "menu", std::vector<std::string>{"menu.new", "menu.append", "menu.prepend", "menu.insert", "menu.remove",
                                       "menu.remove_at", "menu.items", "menu.get", "menu.popup", "menu.create_default",
                                       "menu.set_as_app_menu", "menu.set_as_window_menu", "menu.text", "menu.set_text",
                                       "menu.is_enabled", "menu.set_enabled", "menu.set_accelerator", "menu.is_checked",
                                       "menu.set_checked", "menu.set_icon", "menu.set_as_help_menu",
                                       "menu.set_as_windows_menu"}));
  out.push_back(std::make_unique<PathPlugin>());
  out.push_back(std::make_unique<ResourcesPlugin>(res));
  out.push_back(std::make_unique<NativeOnlyPlugin>(
      "tray", std::vector<std::string>{"tray.new", "tray.get_by_id", "tray.remove_by_id", "tray.set_icon",
                                       "tray.set_menu", "tray.set_tooltip", "tray.set_title", "tray.set_visible",
                                       "tray.set_temp_dir_path", "tray.set_icon_as_template",
                                       "tray.set_show_menu_on_left_click", "tray.get_title"}));
  out.push_back(std::make_unique<WebviewPlugin>());
  out.push_back(std::make_unique<WindowPlugin>());
  return out;
}

}  // namespace glimmerdash::shell::detail
