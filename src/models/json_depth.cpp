/*
 * Builds the depth-limit message once, runs the library's callback parser through check_json_depth
 * so nesting past kMaxJsonDepth throws JsonTooDeep, and cuts quoted input out of the library's
 * error text.
 */
#include "models/json_depth.hpp"

namespace glimmerdash::models {

std::string json_too_deep() {
  return "the JSON value nests deeper than " + std::to_string(kMaxJsonDepth) + " levels";
}

const char* JsonTooDeep::what() const noexcept {
  static const std::string message = json_too_deep();
  return message.c_str();
}

Json parse_json_bounded(std::string_view text) {
  Json::parser_callback_t cb = [](int depth, Json::parse_event_t event, Json&) {
    check_json_depth(depth, event);
    return true;
  };
  return Json::parse(text.begin(), text.end(), cb);
}

std::string without_input_quote(std::string_view message) {
  // Each marker found cuts the message there, so the text ends before whichever marker comes
  // first.
  for (std::string_view quote : {"; last read:", " parsing '"}) {
    auto at = message.find(quote);
    if (at != std::string_view::npos) message = message.substr(0, at);
  }
  return std::string(message);
}

}  // namespace glimmerdash::models
