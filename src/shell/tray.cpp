// Tray icons through the application-indicator library, loaded at run time:
// libayatana-appindicator3 first, libappindicator3 when it is missing.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>

#include "shell/internal.hpp"

namespace glimmerdash::shell::detail {
namespace {

// Function pointers resolved by symbol name from whichever indicator library loaded; library
// records that file's name.
struct IndicatorApi {
  using New = void* (*)(const char* id, const char* icon_name, int category);
  using SetStatus = void (*)(void*, int);
  using SetMenu = void (*)(void*, GtkMenu*);
  using SetIconFull = void (*)(void*, const char* icon_name, const char* description);
  using SetThemePath = void (*)(void*, const char*);
  using SetLabel = void (*)(void*, const char* label, const char* guide);
  using SetTitle = void (*)(void*, const char*);
  New create = nullptr;
  SetStatus set_status = nullptr;
  SetMenu set_menu = nullptr;
  SetIconFull set_icon_full = nullptr;
  SetThemePath set_icon_theme_path = nullptr;
  SetLabel set_label = nullptr;
  // May stay null, because load_api accepts a library without it; every use checks it first.
  SetTitle set_title = nullptr;
  std::string library;
};

constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

// The library is resolved once per process. The outcome, either the table or the joined error
// text, stays in statics, so later calls return it without trying again.
Result<const IndicatorApi*> load_api() {
  static IndicatorApi api;
  static std::string error;
  static std::once_flag once;
  std::call_once(once, [] {
    // Tried in this order; the first library that has all the required functions is kept.
    const char* names[] = {"libayatana-appindicator3.so.1", "libappindicator3.so.1"};
    std::string tried;
    for (const char* name : names) {
      // RTLD_NOW binds the library's symbols at load time, so unresolvable dependencies fail here
      // and not at a later call.
      void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (!lib) {
        // Each failure appends its dlerror text, separated by "; ", for the final message.
        tried += std::string(tried.empty() ? "" : "; ") + dlerror();
        continue;
      }
      IndicatorApi a;
      a.create = reinterpret_cast<IndicatorApi::New>(dlsym(lib, "app_indicator_new"));
      a.set_status = reinterpret_cast<IndicatorApi::SetStatus>(dlsym(lib, "app_indicator_set_status"));
      a.set_menu = reinterpret_cast<IndicatorApi::SetMenu>(dlsym(lib, "app_indicator_set_menu"));
      a.set_icon_full = reinterpret_cast<IndicatorApi::SetIconFull>(dlsym(lib, "app_indicator_set_icon_full"));
      a.set_icon_theme_path = reinterpret_cast<IndicatorApi::SetThemePath>(dlsym(lib, "app_indicator_set_icon_theme_path"));
      a.set_label = reinterpret_cast<IndicatorApi::SetLabel>(dlsym(lib, "app_indicator_set_label"));
      a.set_title = reinterpret_cast<IndicatorApi::SetTitle>(dlsym(lib, "app_indicator_set_title"));
      a.library = name;
      // Every function except set_title is required. A library missing any of them is closed, and
      // the next name is tried.
      if (a.create && a.set_status && a.set_menu && a.set_icon_full && a.set_icon_theme_path && a.set_label) {
        // The chosen library is left open, since the copied pointers keep pointing into it.
        api = a;
        return;
      }
      tried += std::string(tried.empty() ? "" : "; ") + name + " lacks the indicator functions";
      dlclose(lib);
    }
    error = "no tray library could be loaded (" + tried + ")";
  });
  // An empty error text marks success.
  if (!error.empty()) return std::unexpected(error);
  return &api;
}

constexpr std::string_view kIconFolderPrefix = "glimmerdash-tray-";

// The images handed to the panel live in a folder per process; folders left
// by processes that have ended are removed the first time one is needed.
std::filesystem::path icon_folder() {
  // Uses the user runtime folder and falls back to the temp folder when GLib gives none.
  const char* runtime = g_get_user_runtime_dir();
  std::filesystem::path base(runtime ? runtime : g_get_tmp_dir());
  static std::once_flag swept;
  // The sweep runs only on the first call in the process.
  std::call_once(swept, [&base] {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(base, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
      std::string name = it->path().filename().string();
      // Only entries named prefix plus digits are considered. One is removed when /proc has no
      // entry for that pid, e.g. glimmerdash-tray-4242 goes once /proc/4242 is gone. Iteration and
      // removal errors are ignored.
      if (name.rfind(kIconFolderPrefix, 0) != 0) continue;
      std::string pid = name.substr(kIconFolderPrefix.size());
      if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
      if (std::filesystem::exists("/proc/" + pid)) continue;
      std::error_code rm;
      std::filesystem::remove_all(it->path(), rm);
    }
  });
  // Gives the current process's folder, e.g. <base>/glimmerdash-tray-<pid>; it is not created
  // here.
  return base / (std::string(kIconFolderPrefix) + std::to_string(getpid()));
}

}  // namespace

// Indicator and GTK state is changed only by callbacks queued to the main thread. menu_ and title_
// are mirrored under mutex_ so any thread can read them. Shared ownership lets queued work hold
// weak references.
class TrayImpl : public TrayIcon, public std::enable_shared_from_this<TrayImpl> {
 public:
  TrayImpl(AppImpl& app, const IndicatorApi* api, TrayOptions options)
      : app_(app), api_(api), id_(std::move(options.id)), tooltip_(std::move(options.tooltip)),
        menu_(std::move(options.menu)), handler_(std::move(options.on_menu_event)) {}

  // Releases the reference that install_menu took with g_object_ref_sink.
  ~TrayImpl() override {
    if (gtk_menu_) g_object_unref(gtk_menu_);
  }

  // Until this call sets indicator_, queued changes are skipped.
  Result<void> init(const Image& icon) {
    auto file = write_icon(icon);
    if (!file) return std::unexpected(file.error());
    // The icon is given as a name, the PNG's stem, and its folder becomes the theme path, so the
    // panel finds the file by that name.
    indicator_ = api_->create(id_.c_str(), file->stem().c_str(), kCategoryApplicationStatus);
    if (!indicator_) return std::unexpected("could not create the tray icon '" + id_ + "'");
    api_->set_icon_theme_path(indicator_, file->parent_path().c_str());
    api_->set_icon_full(indicator_, file->stem().c_str(), tooltip_.c_str());
    if (api_->set_title) api_->set_title(indicator_, tooltip_.c_str());
    install_menu(menu_);
    api_->set_status(indicator_, kStatusActive);
    return {};
  }

  const std::string& id() const override { return id_; }

  // The copy is stored at once for menu(), while the install itself waits for the main thread.
  Result<void> set_menu(Menu menu) override {
    {
      std::lock_guard lock(mutex_);
      menu_ = menu;
    }
    queue([menu = std::move(menu)](TrayImpl& self) { self.install_menu(menu); });
    return {};
  }

  Result<void> set_title(std::optional<std::string> title) override {
    {
      std::lock_guard lock(mutex_);
      title_ = title;
    }
    // An unset title clears the label with an empty string.
    queue([title = std::move(title)](TrayImpl& self) {
      self.api_->set_label(self.indicator_, title ? title->c_str() : "", "");
    });
    return {};
  }

  Result<void> set_icon(Image icon) override {
    // Checked here as well so a bad image reaches the caller, since write_icon errors inside the
    // queued call are dropped.
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4)
      return std::unexpected(std::string("the tray image is not a whole RGBA picture"));
    queue([icon = std::move(icon)](TrayImpl& self) {
      auto file = self.write_icon(icon);
      if (!file) return;
      self.api_->set_icon_theme_path(self.indicator_, file->parent_path().c_str());
      // Uses the tooltip_ current when the callback runs as the icon description.
      self.api_->set_icon_full(self.indicator_, file->stem().c_str(), self.tooltip_.c_str());
    });
    return {};
  }

  Result<void> set_tooltip(std::string tooltip) override {
    queue([tooltip = std::move(tooltip)](TrayImpl& self) {
      // tooltip_ is only written on the main thread, where the icon calls also read it.
      self.tooltip_ = tooltip;
      if (self.api_->set_title) self.api_->set_title(self.indicator_, tooltip.c_str());
    });
    return {};
  }

  Menu menu() const override {
    std::lock_guard lock(mutex_);
    return menu_;
  }
  std::optional<std::string> title() const override {
    std::lock_guard lock(mutex_);
    return title_;
  }

 private:
  // Every change goes through the GUI queue, also from the GUI thread, so the
  // changes land in the order they were asked for.
  void queue(std::function<void(TrayImpl&)> fn) {
    // A weak reference means a tray destroyed before the callback runs is skipped, not touched.
    std::weak_ptr<TrayImpl> weak = weak_from_this();
    app_.run_on_main([weak, fn = std::move(fn)] {
      if (auto self = weak.lock(); self && self->indicator_) fn(*self);
    });
  }

  // Turns the RGBA buffer into a PNG in the per-process folder. A 2×2 image needs exactly 16
  // bytes, with rows 8 bytes apart.
  Result<std::filesystem::path> write_icon(const Image& icon) {
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4)
      return std::unexpected(std::string("the tray image is not a whole RGBA picture"));
    auto dir = icon_folder();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected("could not create " + dir.string() + ": " + ec.message());
    // A new name each time: the panel caches icons by name.
    static std::atomic<unsigned> counter{0};
    auto file = dir / (id_ + "-" + std::to_string(counter++) + ".png");
    // g_bytes_new copies the pixels and the pixbuf keeps its own reference, so the bytes can be
    // released at once.
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
    g_bytes_unref(bytes);
    GError* err = nullptr;
    bool ok = gdk_pixbuf_save(pb, file.c_str(), "png", &err, nullptr);
    g_object_unref(pb);
    if (!ok) {
      std::string text = err ? err->message : "unknown error";
      if (err) g_error_free(err);
      return std::unexpected("could not write the tray image " + file.string() + ": " + text);
    }
    // The previous image is removed only after the new one is written; a failed removal is
    // ignored.
    if (!last_icon_.empty()) std::filesystem::remove(last_icon_, ec);
    last_icon_ = file;
    return file;
  }

  // Builds a fresh GTK menu on every call and hands it to the indicator in place of the old one.
  void install_menu(const Menu& menu) {
    GtkWidget* m = gtk_menu_new();
    for (const auto& item : menu.items) {
      GtkWidget* w = item.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.text.c_str());
      if (!item.separator) {
        gtk_widget_set_sensitive(w, item.enabled);
        // The item id rides on its widget and is freed with it; the activate callback reads it
        // back to tell the handler which item fired.
        g_object_set_data_full(G_OBJECT(w), "glimmerdash-item-id", g_strdup(item.id.c_str()), g_free);
        // The callback gets this TrayImpl as its user data.
        g_signal_connect(w, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer p) {
                           auto* self = static_cast<TrayImpl*>(p);
                           const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "glimmerdash-item-id"));
                           if (self->handler_ && id) self->handler_(self->app_, id);
                         }),
                         this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(m), w);
    }
    gtk_widget_show_all(m);
    // Sinks the floating reference so gtk_menu_ owns one, released on replacement or in the
    // destructor.
    g_object_ref_sink(m);
    api_->set_menu(indicator_, GTK_MENU(m));
    // The old menu is released only after the indicator has been given the new one.
    if (gtk_menu_) g_object_unref(gtk_menu_);
    gtk_menu_ = m;
  }

  AppImpl& app_;
  const IndicatorApi* api_;
  std::string id_;
  std::string tooltip_;
  void* indicator_ = nullptr;
  GtkWidget* gtk_menu_ = nullptr;
  std::filesystem::path last_icon_;
  // Mutable so the const getters can lock it.
  mutable std::mutex mutex_;
  Menu menu_;
  std::optional<std::string> title_;
  MenuEventHandler handler_;
};

// The icon is moved out first because the constructor takes options by move, and init still needs
// the image.
Result<std::shared_ptr<TrayImpl>> make_tray(AppImpl& app, TrayOptions options) {
  auto api = load_api();
  if (!api) return std::unexpected(api.error());
  Image icon = std::move(options.icon);
  auto tray = std::make_shared<TrayImpl>(app, *api, std::move(options));
  auto ok = tray->init(icon);
  if (!ok) return std::unexpected(ok.error());
  return tray;
}

std::shared_ptr<TrayIcon> as_icon(const std::shared_ptr<TrayImpl>& tray) { return tray; }

}  // namespace glimmerdash::shell::detail
