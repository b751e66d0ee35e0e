// The HTTP layer's JSON parser, in both of its treatments of a repeated key,
// and the decoding step every connector answer goes through.
#include "support.hpp"

using namespace glimmerdash;
namespace http = providers::http;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::text_of(data, size);
  auto last = http::parse_json(text, http::RepeatedKeys::LastWins);
  auto marked = http::parse_json(text, http::RepeatedKeys::Mark);
  // Both treatments accept the same texts.
  if (last.has_value() != marked.has_value()) __builtin_trap();
  auto decoded = http::deserialize_json(text, http::Excerpt::Size);
  if (decoded.has_value() != last.has_value()) __builtin_trap();
  return 0;
}
