/*
 * Implements the glob matcher used by both URL scopes and command grants, and the command check
 * itself. Deny grants are tried first and any match refuses. Then the command's allow grants are
 * filtered by page kind and window label and returned when at least one remains.
 */
#include "shell/permissions.hpp"

#include <algorithm>

namespace glimmerdash::shell {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point: linear in practice, no recursion.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // For "a*c" against "abc": "a" matches, the star records mark 1, "c" fails on "b", the star
      // absorbs "b" (mark 2), then "c" matches and the pattern is used up, so the result is true.
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      // A mismatch with no earlier star cannot be repaired.
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars match the empty rest, so an empty pattern matches only empty text and "*"
  // matches anything.
  return p == pattern.size();
}

bool UrlScope::permits(std::string_view url) const {
  auto hit = [&](const std::string& pat) { return glob_match(pat, url); };
  // With an empty allow list nothing is permitted, whatever deny holds.
  return std::any_of(allow.begin(), allow.end(), hit) && std::none_of(deny.begin(), deny.end(), hit);
}

namespace {
bool grant_matches(const CommandGrant& g, std::string_view window, bool local_page) {
  // A grant covers either local or remote pages, never both. Its webviews patterns are not
  // consulted, and a grant with no window patterns matches no window.
  if ((g.context == PageContext::Local) != local_page) return false;
  return std::any_of(g.windows.begin(), g.windows.end(),
                     [&](const std::string& pat) { return glob_match(pat, window); });
}
}  // namespace

std::expected<std::vector<CommandGrant>, std::string> CommandPermissionTable::check(std::string_view command,
                                                                                    std::string_view window,
                                                                                    bool local_page) const {
  auto refusal = [&] {
    return std::unexpected("command " + std::string(command) + " is not allowed for the window '" +
                           std::string(window) + "'");
  };
  // Denial wins: one matching deny grant refuses the command even when allowed grants would also
  // match.
  if (auto it = denied.find(command); it != denied.end()) {
    for (const auto& g : it->second)
      if (grant_matches(g, window, local_page)) return refusal();
  }
  auto it = allowed.find(command);
  if (it == allowed.end()) return refusal();
  std::vector<CommandGrant> out;
  for (const auto& g : it->second)
    if (grant_matches(g, window, local_page)) out.push_back(g);
  // An unknown command and grants only for other windows or page kinds produce the same refusal
  // text.
  if (out.empty()) return refusal();
  return out;
}

}  // namespace glimmerdash::shell
