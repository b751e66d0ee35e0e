// Text helpers shared by the connectors.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace glimmerdash::providers {

// Lower case for matching a service's text against ASCII words. Of all
// Unicode lower-case mappings only the ASCII capitals and the Kelvin sign
// (U+212A, lower case "k") give ASCII letters; every other character cannot
// change the outcome of the match and is kept as it is.
inline std::string lower_for_match(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c + 32);
    } else if (text.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'k';
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Every byte but the unreserved characters (ALPHA DIGIT - . _ ~) as %XX, so
// the text stays one path segment or one query value and cannot start another.
inline std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace glimmerdash::providers
