#pragma once
// One nesting limit for every reader of JSON that comes from outside the
// program (service answers, stored documents, the vault's fields, the page's
// arguments). The library's parser is iterative, but copying, comparing or
// writing a value recurses once per level, so a value nested tens of thousands
// of levels deep would overflow the stack. No service or stored document comes
// near this limit.
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include "models/provider.hpp"

namespace glimmerdash::models {

inline constexpr std::size_t kMaxJsonDepth = 512;

// The readers' message for a value nested deeper than the limit.
std::string json_too_deep();

// Thrown by the callbacks below; what() is json_too_deep().
struct JsonTooDeep : std::exception {
  const char* what() const noexcept override;
};

// Counts the open objects and arrays of a SAX reader.
class JsonDepth {
 public:
  // False when one more container would pass the limit.
  bool open() { return ++depth_ <= kMaxJsonDepth; }
  void close() {
    if (depth_ > 0) --depth_;
  }

 private:
  std::size_t depth_ = 0;
};

// For the library's callback parser, whose `depth` counts the containers
// around the one that starts: throws JsonTooDeep past the limit.
inline void check_json_depth(int depth, Json::parse_event_t event) {
  if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
      depth >= static_cast<int>(kMaxJsonDepth))
    throw JsonTooDeep();
}

// The library's DOM parse under the limit; throws what the library throws,
// or JsonTooDeep.
Json parse_json_bounded(std::string_view text);

// The library's error text without the input it quotes ("last read: '...'",
// "number overflow parsing '...'"), which can hold a login or a token.
std::string without_input_quote(std::string_view library_message);

}  // namespace glimmerdash::models
