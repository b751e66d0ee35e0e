#pragma once
// The built-in application context: manifest, window, policy, permission
// table and the embedded front end.
#include <span>
#include <string>

#include "shell/shell.hpp"

namespace glimmerdash::lib {

inline constexpr const char* kProductName = "Glimmerdash";
inline constexpr const char* kIdentifier = "com.glimmerdash.app";
inline constexpr const char* kDescription = "Desktop traffic monitor for all your sites";
inline constexpr const char* kManifestVersion = "3.0.1";
// The content security policy of the app's pages, before the script hashes.
extern const char* const kContentSecurityPolicy;
// The same while the front end comes from the development server.
extern const char* const kDevContentSecurityPolicy;
inline constexpr const char* kDevServerUrl = "http://localhost:1420/";
inline constexpr const char* kUpdateEndpoint = "https://updates.glimmerdash.app/updates/latest.json";

// The window "main" (1280 x 860, at least 900 x 600).
shell::WindowConfig main_window();
// The 32 x 32 window icon as RGBA pixels (4,096 bytes).
shell::Image window_icon();
// The plug-in commands the window "main" may invoke, and the opener's scope.
shell::CommandPermissionTable command_permissions();

// The context builder: checks the manifest (semantic version, development
// address), assembles window, policy, tables and plug-in settings.
shell::Result<shell::Context> build_context(std::span<const shell::EmbeddedFile> files,
                                           shell::CspHashTable hashes, const std::string& update_key);

// True for "MAJOR.MINOR.PATCH" with optional "-pre" and "+build" parts.
bool is_semver(std::string_view text);

}  // namespace glimmerdash::lib
