#pragma once
// JSON documents nested to a chosen depth, for the readers of outside JSON:
// each must read a document up to the shared nesting limit and refuse a
// deeper one with its own decode error, never by overflowing the stack.
#include <cstddef>
#include <string>
#include <string_view>

#include "models/json_depth.hpp"

namespace glimmerdash::testing {

// The total depths each reader is checked at: well inside, both sides of the
// limit, and far beyond it (100,000 levels, about 200 KB).
inline constexpr std::size_t kDepthCases[] = {10, models::kMaxJsonDepth - 1, models::kMaxJsonDepth,
                                              models::kMaxJsonDepth + 1, 100000};

inline bool within_limit(std::size_t depth) { return depth <= models::kMaxJsonDepth; }

// `before` + arrays nested so that the whole document is `depth` levels deep +
// `after`. `open` is the number of objects and arrays `before` leaves open.
inline std::string nested_in(std::string_view before, std::size_t open, std::string_view after, std::size_t depth) {
  const std::size_t levels = depth > open ? depth - open : 0;
  std::string text(before);
  text.reserve(before.size() + 2 * levels + after.size() + 1);
  text.append(levels, '[');
  text += '0';
  text.append(levels, ']');
  text += after;
  return text;
}

// Arrays alone, `depth` levels deep.
inline std::string nested(std::size_t depth) { return nested_in("", 0, "", depth); }

}  // namespace glimmerdash::testing
