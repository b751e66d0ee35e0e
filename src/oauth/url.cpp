/*
 * Checks that a text is an absolute URL with a valid host, following the URL standard's parser
 * where the sign-in needs it, then splits the text without rewriting it. parse_url trims the text
 * and checks and lower-cases the scheme. For the special schemes it also finds the authority,
 * drops the user info, splits off and checks the port, and passes the host to check_host.
 * check_host percent-decodes the host and rejects forbidden characters. When the host's last label
 * is numeric, it applies the IPv4 rules through ipv4_number. Only the scheme is normalized;
 * before_query keeps the rest as written.
 */
#include "oauth/url.hpp"

#include <cstdint>
#include <vector>

namespace glimmerdash::oauth {

namespace {

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool hex(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Applied to the host after percent-decoding, and '%' itself is in the list, so an escaped
// forbidden character is rejected whether or not it was decoded.
bool forbidden_host_char(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  switch (c) {
    case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@':
    case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

int hex_value(char c) {
  if (digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Decodes '%' followed by two hex digits; anything else, including a lone '%', is copied as it
// stands.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) && hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// One IPv4 part: decimal, 0x hex or 0 octal; none when it is not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  // "0x7f" reads as 127 and "010" as 8, while a lone "0" stays decimal; "0x" alone leaves an empty
  // part and reads as 0.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int d;
    // In octal the digits 8 and 9 make the part invalid, so "09" is not a number.
    if (base == 16 && hex(c)) d = hex_value(c);
    else if (digit(c) && (base == 10 || c < '8')) d = c - '0';
    else return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    // The clamp keeps the next step from wrapping: 2^32 × 16 + 15 still fits in 64 bits.
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // stays out of range
  }
  return value;
}

std::optional<std::string> check_host(std::string_view raw) {
  if (raw.empty()) return "empty host";
  // A bracketed host passes when its inside holds only hex digits, ':' and '.'; "[]" fails the
  // size check.
  if (raw.front() == '[') {
    if (raw.back() != ']' || raw.size() < 3) return "invalid IPv6 address";
    for (char c : raw.substr(1, raw.size() - 2))
      if (!hex(c) && c != ':' && c != '.') return "invalid IPv6 address";
    return std::nullopt;
  }
  std::string host = percent_decode(raw);
  for (unsigned char c : host)
    if (forbidden_host_char(c)) return "invalid domain character";
  // A host whose last label is a number must be a whole IPv4 address.
  std::vector<std::string_view> labels;
  std::string_view rest = host;
  for (;;) {
    auto dot = rest.find('.');
    labels.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  // One trailing dot is ignored, so "1.2.3.4." is read as four labels.
  if (labels.size() > 1 && labels.back().empty()) labels.pop_back();
  std::string_view last = labels.back();
  // A last label that is not a number, such as "com" or "1a", makes the host a domain and skips
  // the IPv4 checks.
  bool numeric_last = !last.empty() && (ipv4_number(last).has_value());
  if (!numeric_last) return std::nullopt;
  if (labels.size() > 4) return "invalid IPv4 address";
  for (std::size_t i = 0; i < labels.size(); ++i) {
    auto n = ipv4_number(labels[i]);
    if (!n) return "invalid IPv4 address";
    // Every label but the last must fit in a byte, and the last may fill the bytes that remain.
    // Example: "127.1" has two labels, so its last may reach 2^24 − 1 = 16777215; a single label
    // may reach 2^32 − 1.
    std::uint64_t limit = i + 1 < labels.size() ? 255 : (1ull << (8 * (5 - labels.size()))) - 1;
    if (*n > limit) return "invalid IPv4 address";
  }
  return std::nullopt;
}

}  // namespace

std::expected<UrlParts, std::string> parse_url(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  // The scheme is everything before the first ':' and must start with a letter, so a text with no
  // colon is treated as relative.
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !alpha(text[0]))
    return std::unexpected(std::string("relative URL without a base"));
  UrlParts parts;
  for (char c : text.substr(0, colon)) {
    if (!alpha(c) && !digit(c) && c != '+' && c != '-' && c != '.')
      return std::unexpected(std::string("relative URL without a base"));
    parts.scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  // Only these five schemes get an authority check; for any other scheme the split starts right
  // after the colon.
  const bool special = parts.scheme == "http" || parts.scheme == "https" || parts.scheme == "ws" ||
                       parts.scheme == "wss" || parts.scheme == "ftp";
  std::size_t path_start = colon + 1;
  if (special) {
    // Any run of slashes or backslashes after the colon is skipped, including an empty one.
    std::size_t i = colon + 1;
    while (i < text.size() && (text[i] == '/' || text[i] == '\\')) ++i;
    std::size_t end = i;
    while (end < text.size() && text[end] != '/' && text[end] != '\\' && text[end] != '?' && text[end] != '#') ++end;
    std::string_view authority = text.substr(i, end - i);
    // The user info ends at the last '@', so an '@' in a password does not cut the host.
    auto at = authority.rfind('@');
    std::string_view hostport = at == std::string_view::npos ? authority : authority.substr(at + 1);
    std::string_view host = hostport;
    std::string_view port;
    // A bracketed host keeps its brackets for check_host; after ']' only ":port" or nothing may
    // follow.
    if (!hostport.empty() && hostport.front() == '[') {
      auto close = hostport.find(']');
      if (close == std::string_view::npos) return std::unexpected(std::string("invalid IPv6 address"));
      host = hostport.substr(0, close + 1);
      std::string_view after = hostport.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') return std::unexpected(std::string("invalid IPv6 address"));
        port = after.substr(1);
      }
    } else if (auto c = hostport.find(':'); c != std::string_view::npos) {
      host = hostport.substr(0, c);
      port = hostport.substr(c + 1);
    }
    if (auto bad = check_host(host)) return std::unexpected(*bad);
    // An empty port, as in "host:", passes. Otherwise only decimal digits up to 65535 do, and the
    // loop stops before a long digit run can overflow.
    std::uint64_t port_value = 0;
    for (char c : port) {
      if (!digit(c)) return std::unexpected(std::string("invalid port number"));
      port_value = port_value * 10 + static_cast<std::uint64_t>(c - '0');
      if (port_value > 65535) return std::unexpected(std::string("invalid port number"));
    }
    path_start = end;
  }
  // The first '#' after the authority ends the query, so "?x=1#f?g" gives query "x=1" and fragment
  // "f?g".
  std::size_t hash = text.find('#', path_start);
  std::string_view head = text.substr(0, hash);
  if (hash != std::string_view::npos) parts.fragment = std::string(text.substr(hash + 1));
  std::size_t q = head.find('?', path_start);
  if (q != std::string_view::npos) parts.query = std::string(head.substr(q + 1));
  parts.before_query = std::string(head.substr(0, q));
  return parts;
}

}  // namespace glimmerdash::oauth
