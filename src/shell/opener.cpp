/*
 * Opens URLs and reveals files through GIO. Launching and revealing go through replaceable
 * function members. invoke checks a page's arguments and sends URLs through open_url_in_scope,
 * where the permission table of the App saved by start decides. Files go through reveal, which
 * checks the path before calling the revealer. The default revealer asks the file manager over
 * D-Bus and falls back to opening the folder with the launcher. The optional init script hands
 * qualifying link clicks to opener.open_url.
 */
#include "shell/opener.hpp"

#include <gio/gio.h>

namespace glimmerdash::shell {

// The default revealer captures this and reads bus_address_ and launcher_ at each call, so a later
// set_bus_address or set_launcher also changes how files are revealed. A copy would still point at
// the original object.
OpenerPlugin::OpenerPlugin(bool intercept_links)
    : intercept_links_(intercept_links), launcher_(&OpenerPlugin::launch_default),
      revealer_([this](const std::filesystem::path& file) {
        return reveal_in_file_manager(file, bus_address_, launcher_);
      }) {}

Result<void> OpenerPlugin::start(App& app) {
  // Until start has run, app_ is null and open_url_in_scope refuses every URL.
  app_ = &app;
  return {};
}

std::vector<std::string> OpenerPlugin::commands() const {
  return {"opener.open_url", "opener.reveal_item", "opener.open_path"};
}

// With interception off, no script is added. The script uses composedPath so it can find links
// inside shadow trees, and it reads link.href, which is already resolved to an absolute URL. It
// cancels the click only after every check passes, including the presence of the bridge, so a
// refused click keeps its default behaviour.
std::vector<std::string> OpenerPlugin::init_scripts() const {
  if (!intercept_links_) return {};
  // A primary click no page handler cancelled, without Meta or Alt, on a link
  // that opens a new window or with Ctrl or Shift held, to a web, mail or
  // phone address: the desktop's default handler opens it instead.
  return {R"JS((() => {
  'use strict';
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const path = typeof e.composedPath === 'function' ? e.composedPath() : [e.target];
    const link = path.find((el) => el instanceof Element && (el.tagName === 'A' || el.tagName === 'AREA') && el.hasAttribute('href'));
    if (!link) return;
    const href = link.href;
    if (!href) return;
    if (!(link.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(href); } catch (_) { return; }
    if (!schemes.includes(url.protocol)) return;
    const bridge = window.__glimmerdash;
    if (!bridge) return;
    e.preventDefault();
    bridge.invoke('opener.open_url', { url: url.href });
  });
})();)JS"};
}

Result<void> OpenerPlugin::launch_default(const std::string& uri) {
  GError* err = nullptr;
  // The error text is GIO's when it sets one, otherwise "no handler".
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
    std::string text = err ? err->message : "no handler";
    if (err) g_error_free(err);
    return std::unexpected("could not open " + uri + ": " + text);
  }
  return {};
}

Result<void> OpenerPlugin::reveal_in_file_manager(const std::filesystem::path& file, const std::string& bus_address,
                                                   const Launcher& launcher) {
  // The URIs are copied into strings so that every GObject and g_free'd buffer is released before
  // the bus call. The root directory has no parent, which leaves folder_uri empty.
  GFile* f = g_file_new_for_path(file.c_str());
  char* uri = g_file_get_uri(f);
  GFile* parent = g_file_get_parent(f);
  char* parent_uri = parent ? g_file_get_uri(parent) : nullptr;
  g_object_unref(f);
  if (parent) g_object_unref(parent);
  std::string file_uri = uri ? uri : "";
  std::string folder_uri = parent_uri ? parent_uri : "";
  g_free(uri);
  g_free(parent_uri);

  std::string dbus_error;
  // Connection errors are not captured. When no bus is reached, dbus_error stays empty and only
  // the folder fallback remains.
  GDBusConnection* bus =
      bus_address.empty()
          ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)
          : g_dbus_connection_new_for_address_sync(
                bus_address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
  if (bus) {
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", file_uri.c_str());
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                              "org.freedesktop.FileManager1", "ShowItems",
                                              g_variant_new("(ass)", &items, ""), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    g_object_unref(bus);
    if (r) {
      g_variant_unref(r);
      return {};
    }
    dbus_error = err ? err->message : "no answer";
    if (err) g_error_free(err);
  }
  // Reached only when ShowItems did not succeed. Without a folder the error carries the bus's
  // text, which is empty when no bus was reached.
  if (folder_uri.empty()) return std::unexpected("could not show " + file.string() + ": " + dbus_error);
  return launcher(folder_uri);
}

Result<void> OpenerPlugin::open_url(const std::string& url) { return launcher_(url); }

Result<void> OpenerPlugin::open_url_in_scope(const std::string& url) {
  const UrlScope* scope = nullptr;
  if (app_) {
    const auto& scopes = app_->context().permissions.global_scopes;
    if (auto it = scopes.find("opener"); it != scopes.end()) scope = &it->second;
  }
  // No app, no "opener" scope entry, a URL matching no allow pattern, or a URL matching a deny
  // pattern all give the same refusal.
  if (scope == nullptr || !scope->permits(url))
    return std::unexpected("the URL " + url + " is not allowed by the opener's scope");
  return launcher_(url);
}

Result<void> OpenerPlugin::reveal(const std::filesystem::path& file) {
  std::error_code ec;
  if (!file.is_absolute()) return std::unexpected("cannot show " + file.string() + ": the path is not absolute");
  // exists with an error code returns false instead of throwing when the status cannot be read, so
  // such a path is refused as missing.
  if (!std::filesystem::exists(file, ec)) return std::unexpected("cannot show " + file.string() + ": no such file");
  return revealer_(file);
}

void OpenerPlugin::invoke(Invocation inv) {
  // Yields the text under key, or nothing when the key is absent or its value is not a string.
  auto text_arg = [&](const char* key) -> std::optional<std::string> {
    auto it = inv.args.find(key);
    if (it == inv.args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (inv.name == "open_url") {
    auto url = text_arg("url");
    if (!url) return inv.reply(error_value("invalid args `url` for command `opener.open_url`: expected a text"));
    // A null "with" counts as absent. Any other value is refused before the scope is consulted.
    if (inv.args.contains("with") && !inv.args["with"].is_null())
      return inv.reply(error_value("opener.open_url cannot name a program to open the URL with"));
    auto r = open_url_in_scope(*url);
    return inv.reply(r ? std::expected<Json, Json>(Json(nullptr)) : error_value(r.error()));
  }
  if (inv.name == "reveal_item") {
    auto path = text_arg("path");
    if (!path) return inv.reply(error_value("invalid args `path` for command `opener.reveal_item`: expected a text"));
    auto r = reveal(*path);
    return inv.reply(r ? std::expected<Json, Json>(Json(nullptr)) : error_value(r.error()));
  }
  if (inv.name == "open_path") {
    // Never granted to a page; kept so the name is known and answered.
    return inv.reply(error_value("opener.open_path is not available"));
  }
  inv.reply(error_value("unknown command " + inv.command));
}

}  // namespace glimmerdash::shell
