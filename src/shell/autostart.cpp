/*
 * Manages an XDG autostart desktop entry for this program. enable writes <entry_name>.desktop into
 * the configured folder, or into the user's config autostart directory; disable deletes that file,
 * and is_enabled checks whether it exists. invoke maps the short command names to these three
 * methods and sends null, a boolean or an error value back through the invocation's reply.
 */
#include "shell/autostart.hpp"

#include <glib.h>

#include <fstream>

namespace glimmerdash::shell {

AutostartPlugin::AutostartPlugin(std::string entry_name, std::string display_name, std::filesystem::path folder,
                                 std::filesystem::path program)
    : entry_name_(std::move(entry_name)), display_name_(std::move(display_name)), folder_(std::move(folder)),
      program_(std::move(program)) {}

std::vector<std::string> AutostartPlugin::commands() const {
  return {"autostart.enable", "autostart.disable", "autostart.is_enabled"};
}

Result<std::filesystem::path> AutostartPlugin::entry_path() const {
  std::filesystem::path dir = folder_;
  // An empty folder falls back to GLib's user config directory (XDG_CONFIG_HOME or ~/.config) plus
  // "autostart".
  if (dir.empty()) dir = std::filesystem::path(g_get_user_config_dir()) / "autostart";
  return dir / (entry_name_ + ".desktop");
}

Result<void> AutostartPlugin::enable() {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  std::filesystem::path program = program_;
  // An empty program path means the running executable, read from the Linux /proc/self/exe link;
  // if that fails, the error code's message is reported.
  if (program.empty()) program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (program.empty()) return std::unexpected("could not find this program's path: " + ec.message());
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return std::unexpected("could not create " + path->parent_path().string() + ": " + ec.message());
  // Exec takes a quoted path so spaces and the special characters stay literal.
  std::string quoted = "\"";
  for (char c : program.string()) {
    // Backslash-escapes the four characters the desktop entry format treats specially inside
    // quotes: /opt/a$b becomes "/opt/a\$b".
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // Truncates any existing entry, so enabling twice leaves one up-to-date file.
  std::ofstream out(*path, std::ios::trunc);
  out << "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" << display_name_ << "\nComment=" << display_name_
      << " start-up\nExec=" << quoted << "\nStartupNotify=false\nTerminal=false\n";
  if (!out) return std::unexpected("could not write " + path->string());
  return {};
}

Result<void> AutostartPlugin::disable() {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  // remove with an error code returns false without setting it for a missing file, so disabling an
  // absent entry succeeds.
  std::filesystem::remove(*path, ec);
  if (ec) return std::unexpected("could not remove " + path->string() + ": " + ec.message());
  return {};
}

Result<bool> AutostartPlugin::is_enabled() const {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  // A filesystem error is not reported; it reads as false.
  return std::filesystem::exists(*path, ec);
}

void AutostartPlugin::invoke(Invocation inv) {
  if (inv.name == "enable" || inv.name == "disable") {
    auto r = inv.name == "enable" ? enable() : disable();
    // Success replies with JSON null; failure wraps the message through error_value.
    return inv.reply(r ? std::expected<Json, Json>(Json(nullptr)) : error_value(r.error()));
  }
  if (inv.name == "is_enabled") {
    auto r = is_enabled();
    return inv.reply(r ? std::expected<Json, Json>(Json(*r)) : error_value(r.error()));
  }
  inv.reply(error_value("unknown command " + inv.command));
}

}  // namespace glimmerdash::shell
