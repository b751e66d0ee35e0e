#pragma once
// Just enough of the URL standard's parser for the sign-in: tells whether a
// text is an absolute URL with a valid host and splits off query and fragment.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace glimmerdash::oauth {

struct UrlParts {
  std::string scheme;                   // lower-case
  std::string before_query;             // scheme, authority and path as written
  std::optional<std::string> query;     // after '?', before '#'
  std::optional<std::string> fragment;  // after '#'
};

// The error text is the parser's reason ("relative URL without a base", ...).
std::expected<UrlParts, std::string> parse_url(std::string_view text);

}  // namespace glimmerdash::oauth
