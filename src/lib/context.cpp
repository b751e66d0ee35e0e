/*
 * Builds the application context the shell runs with: the manifest identity, the single window
 * with its drawn icon, the content security policy, the command permission table, the embedded
 * front end and the updater settings. build_context is the entry point. It first checks the
 * manifest version with is_semver and the development address, then fills the context from
 * main_window and command_permissions, and rejects an asset table without /index.html. Each
 * function builds fresh values on every call and keeps no state between calls.
 */
#include "lib/context.hpp"

#include <cmath>

namespace glimmerdash::lib {

// Scripts may come only from the app itself, inline styles are allowed, and connections go only to
// the app and its ipc channels.
const char* const kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; style-src-attr 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self'; connect-src 'self' ipc: http://ipc.localhost; object-src 'none'; "
    "base-uri 'self'; form-action 'none'; frame-ancestors 'none'";

// Differs from the policy above in two ways: it allows inline scripts, and it allows connections
// to the development server on port 1420, the same host and port as kDevServerUrl.
const char* const kDevContentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; style-src-attr "
    "'unsafe-inline'; img-src 'self' data:; font-src 'self'; connect-src 'self' ipc: http://ipc.localhost "
    "ws://localhost:1420 http://localhost:1420; object-src 'none'; base-uri 'self'; form-action 'none'; "
    "frame-ancestors 'none'";

namespace {

// A semantic-version numeric identifier is one or more ASCII digits with no leading zero, so "0"
// and "10" pass while "", "01" and "1a" fail.
bool numeric_id(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !(s.size() > 1 && s[0] == '0');
}

// Each dot-separated identifier must be non-empty and made only of ASCII letters, digits and
// hyphens. With numeric_rules set, an all-digit identifier must also pass numeric_id, so "rc.1"
// passes and "rc.01" fails; without it "01" is accepted.
bool dotted_ids(std::string_view s, bool numeric_rules) {
  if (s.empty()) return false;
  std::size_t i = 0;
  while (true) {
    std::size_t j = s.find('.', i);
    std::string_view part = s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    // Rejects a leading dot, a trailing dot and two dots in a row, as in "a..b".
    if (part.empty()) return false;
    bool all_digits = true;
    for (char c : part) {
      bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
      if (c < '0' || c > '9') all_digits = false;
    }
    if (numeric_rules && all_digits && !numeric_id(part)) return false;
    if (j == std::string_view::npos) return true;
    i = j + 1;
  }
}

}  // namespace

// Splits from the outside in: build metadata after the first '+', then the pre-release after the
// first '-' of what remains, so a hyphen inside the build part never starts a pre-release.
// Example: "3.0.1-beta.2+exp.7" gives build "exp.7", pre "beta.2" and core "3.0.1", which has
// three numeric parts and passes.
bool is_semver(std::string_view text) {
  std::string_view core = text, pre, build;
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    if (!dotted_ids(build, false)) return false;
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    if (!dotted_ids(pre, true)) return false;
  }
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t j = core.find('.', i);
    if (!numeric_id(core.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i))) return false;
    ++parts;
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return parts == 3;
}

shell::Image window_icon() {
  // The mark of the tray drawn small: an open ring with a dot in its opening,
  // dark slate on transparent, the dot blue.
  constexpr int n = 32;
  std::vector<std::uint8_t> px(n * n * 4, 0);
  const double cx = 15.5, cy = 16.3, r = 11.0, half = 1.9;
  const double pi = std::acos(-1.0);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      // Each pixel is sampled at its centre, with y flipped so that angles run counter-clockwise
      // from the right.
      double dx = x + 0.5 - cx, dy = cy - (y + 0.5);
      double dist = std::sqrt(dx * dx + dy * dy);
      double ang = std::atan2(dy, dx) * 180.0 / pi;
      if (ang < 0) ang += 360.0;
      // This is an anti-aliased band about 2 * half = 3.8 pixels wide around radius r. A centre
      // exactly on the ring gives 2.4, clamped to full coverage; a centre 2.4 pixels off the ring
      // gives zero.
      double ring = std::clamp(half + 0.5 - std::abs(dist - r), 0.0, 1.0);
      // Angles in degrees where the ring is left unpainted.
      bool gap = (ang > 10 && ang < 60) || (ang > 307 && ang < 315);
      // The dot's centre lies on the ring at 35 degrees, inside the first gap. Its coverage is
      // full within 2.3 pixels and fades to zero at 3.3.
      double dxd = x + 0.5 - (cx + r * std::cos(35 * pi / 180)), dyd = (cy - r * std::sin(35 * pi / 180)) - (y + 0.5);
      double dot = std::clamp(3.3 - std::sqrt(dxd * dxd + dyd * dyd), 0.0, 1.0);
      // RGBA, row-major, four bytes per pixel.
      std::uint8_t* p = &px[(y * n + x) * 4];
      // The dot wins where it overlaps the ring. Only alpha scales with coverage, and pixels
      // matching neither shape stay fully transparent from the zero-filled buffer.
      if (dot > 0) {
        p[0] = 0x00, p[1] = 0x6B, p[2] = 0xFF, p[3] = static_cast<std::uint8_t>(dot * 255);
      } else if (!gap && ring > 0) {
        p[0] = 0x2E, p[1] = 0x33, p[2] = 0x3B, p[3] = static_cast<std::uint8_t>(ring * 255);
      }
    }
  }
  return shell::Image{n, n, std::move(px)};
}

// Every flag is set explicitly. The label "main" is the one command_permissions grants commands
// to, so renaming it here would cut the window off from all granted commands.
shell::WindowConfig main_window() {
  shell::WindowConfig w;
  w.label = "main";
  w.page = "index.html";
  w.title = kProductName;
  w.width = 1280;
  w.height = 860;
  w.min_width = 900;
  w.min_height = 600;
  w.create_at_start = true;
  w.visible = true;
  w.focus = true;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.decorations = true;
  w.maximized = w.fullscreen = w.center = false;
  w.always_on_top = w.skip_taskbar = false;
  w.zoom_hotkeys = false;
  w.private_browsing = false;
  w.icon = window_icon();
  return w;
}

shell::CommandPermissionTable command_permissions() {
  // The default command set of each granted plug-in; the file log's is not
  // granted, nor any command that changes a window or opens a file path.
  static const char* const kGranted[] = {
      // app (8)
      "app.name", "app.identifier", "app.version", "app.package_kind", "app.shell_version",
      "app.supports_multiple_windows", "app.register_listener", "app.remove_listener",
      // event (4)
      "event.listen", "event.unlisten", "event.emit", "event.emit_to",
      // image (5)
      "image.from_bytes", "image.from_path", "image.new", "image.rgba", "image.size",
      // menu (22)
      "menu.new", "menu.append", "menu.prepend", "menu.insert", "menu.remove", "menu.remove_at", "menu.items",
      "menu.get", "menu.popup", "menu.create_default", "menu.set_as_app_menu", "menu.set_as_window_menu", "menu.text",
      "menu.set_text", "menu.is_enabled", "menu.set_enabled", "menu.set_accelerator", "menu.is_checked",
      "menu.set_checked", "menu.set_icon", "menu.set_as_help_menu", "menu.set_as_windows_menu",
      // path (8)
      "path.join", "path.normalize", "path.resolve", "path.resolve_directory", "path.dirname", "path.basename",
      "path.extname", "path.is_absolute",
      // resources (1)
      "resources.close",
      // tray (12)
      "tray.new", "tray.get_by_id", "tray.remove_by_id", "tray.set_icon", "tray.set_menu", "tray.set_tooltip",
      "tray.set_title", "tray.set_visible", "tray.set_temp_dir_path", "tray.set_icon_as_template",
      "tray.set_show_menu_on_left_click", "tray.get_title",
      // webview (4)
      "webview.list", "webview.position", "webview.size", "webview.toggle_devtools",
      // window (28): questions and the maximise toggle
      "window.list", "window.scale_factor", "window.inner_position", "window.outer_position", "window.inner_size",
      "window.outer_size", "window.is_fullscreen", "window.is_minimized", "window.is_maximized", "window.is_focused",
      "window.is_decorated", "window.is_resizable", "window.is_maximizable", "window.is_minimizable",
      "window.is_closable", "window.is_visible", "window.is_enabled", "window.is_always_on_top",
      "window.is_always_on_bottom", "window.is_skip_taskbar", "window.title", "window.theme", "window.current_monitor",
      "window.primary_monitor", "window.monitor_from_point", "window.available_monitors", "window.cursor_position",
      "window.toggle_maximize",
      // start at login (3)
      "autostart.enable", "autostart.disable", "autostart.is_enabled",
      // desktop notifications (16)
      "notification.is_permission_granted", "notification.request_permission", "notification.permission_state",
      "notification.notify", "notification.cancel", "notification.cancel_all", "notification.get_pending",
      "notification.get_active", "notification.remove_active", "notification.remove_all_active",
      "notification.create_channel", "notification.delete_channel", "notification.list_channels",
      "notification.register_action_types", "notification.register_listener", "notification.remove_listener",
      // opener (2)
      "opener.open_url", "opener.reveal_item",
      // key-value store (14)
      "store.load", "store.get_store", "store.set", "store.get", "store.has", "store.delete", "store.clear",
      "store.reset", "store.keys", "store.values", "store.entries", "store.length", "store.reload", "store.save",
      // self-update (4)
      "updater.check", "updater.download", "updater.install", "updater.download_and_install",
  };
  shell::CommandPermissionTable t;
  // One grant shared by every listed command: only local pages in the window "main" may invoke it.
  const shell::CommandGrant grant{shell::PageContext::Local, {"main"}, {}};
  // Assigning rather than appending means a name listed twice still ends up with a single grant.
  for (const char* c : kGranted) t.allowed[c] = {grant};
  // The opener may only open URLs matching these patterns: mail, phone, and plain or secure web
  // addresses.
  t.global_scopes["opener"] = shell::UrlScope{{"mailto:*", "tel:*", "http://*", "https://*"}, {}};
  return t;
}

shell::Result<shell::Context> build_context(std::span<const shell::EmbeddedFile> files, shell::CspHashTable hashes,
                                           const std::string& update_key) {
  // The manifest checks run first, so a bad build setting stops start-up with a readable message
  // before any asset is touched.
  if (!is_semver(kManifestVersion))
    return std::unexpected(std::string("the version ") + kManifestVersion + " is not a semantic version");
  if (std::string_view(kDevServerUrl).rfind("http://", 0) != 0)
    return std::unexpected(std::string("the development address ") + kDevServerUrl + " is not a URL");
  shell::Context ctx;
  ctx.identity = {kProductName, kManifestVersion, kIdentifier, kDescription};
  ctx.windows = {main_window()};
  ctx.csp = kContentSecurityPolicy;
  auto table = std::make_shared<shell::EmbeddedAssetTable>(files);
  // The table is checked before it is stored, so a front end built without index.html stops
  // start-up before the window is created.
  if (!table->contains("/index.html")) return std::unexpected(std::string("the embedded front end has no /index.html"));
  ctx.assets = std::move(table);
  ctx.csp_hashes = std::move(hashes);
  ctx.permissions = command_permissions();
  // The updater gets the same endpoint that run.cpp gives the updater plug-in, and the key exactly
  // as passed, even when that key is empty.
  ctx.plugin_settings["updater"] = shell::Json{{"endpoints", shell::Json::array({kUpdateEndpoint})}, {"pubkey", update_key}};
  return ctx;
}

}  // namespace glimmerdash::lib
