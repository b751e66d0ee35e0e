#pragma once
// Which plug-in commands a page may invoke, and the opener's URL scope.
// Own commands (plain names without a ".") never pass through this table.
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace glimmerdash::shell {

// Whether a grant applies to the app's own pages or to remote ones.
enum class PageContext { Local, Remote };

struct CommandGrant {
  PageContext context = PageContext::Local;
  std::vector<std::string> windows;   // glob patterns over window labels
  std::vector<std::string> webviews;  // glob patterns over web-view labels (unused: none granted)
  bool operator==(const CommandGrant&) const = default;
};

// Allowed and denied URL patterns (globs over the whole URL text).
struct UrlScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  // True when some allow pattern matches and no deny pattern does.
  bool permits(std::string_view url) const;
};

struct CommandPermissionTable {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
  // Global scopes by plug-in name ("opener").
  std::map<std::string, UrlScope, std::less<>> global_scopes;

  // The matching grants of a plug-in command, or the refusal text, which
  // names the command.
  std::expected<std::vector<CommandGrant>, std::string> check(std::string_view command, std::string_view window,
                                                              bool local_page) const;
};

// Glob over the whole text: "*" is any run of characters (slashes included),
// "?" one character; everything else matches itself, case-sensitively.
bool glob_match(std::string_view pattern, std::string_view text);

// True for a plug-in command name ("<plugin>.<command>").
inline bool is_plugin_command(std::string_view name) { return name.find('.') != std::string_view::npos; }

}  // namespace glimmerdash::shell
