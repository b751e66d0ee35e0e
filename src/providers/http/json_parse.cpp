// JSON text into the ordered JSON type without its quadratic key lookups: the
// library's own parser looks every key up linearly in the object being built,
// so an answer with a few hundred thousand keys in one object (well under the
// body cap) would hold a worker for minutes.
#include <string>
#include <unordered_map>
#include <vector>

#include "models/json_depth.hpp"
#include "providers/http/http.hpp"

namespace glimmerdash::providers::http {
namespace {

// A SAX handler for Json::sax_parse: each value event builds a Json and places it either as the
// root or inside the innermost open container on stack_. Returning false from any event stops the
// parse, and the caller reads error_ and syntax_error_at_ to learn why.
class Builder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit Builder(RepeatedKeys repeated) : repeated_(repeated) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t& v) { return put(Json::binary(std::move(v))); }
  // The container is placed into its parent before it is pushed as a frame, so the parent already
  // owns it. When depth_ refuses to open another level, the parse stops with the depth error.
  bool start_object(std::size_t) {
    if (!depth_.open()) return too_deep();
    open(Json::object());
    return true;
  }
  bool start_array(std::size_t) {
    if (!depth_.open()) return too_deep();
    open(Json::array());
    return true;
  }
  // Each end event pops the frame pushed by the matching start event and releases the level that
  // depth_ counted.
  bool end_object() {
    depth_.close();
    stack_.pop_back();
    return true;
  }
  bool end_array() {
    depth_.close();
    stack_.pop_back();
    return true;
  }
  // The key waits here until the next value is placed; place() moves it out, so each key is used
  // once.
  bool key(string_t& k) {
    key_ = std::move(k);
    return true;
  }
  // Only syntax errors carry a byte offset. Any other library error leaves syntax_error_at_ empty,
  // so the failure has no location.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = models::without_input_quote(e.what());
    if (const auto* syntax = dynamic_cast<const nlohmann::detail::parse_error*>(&e)) syntax_error_at_ = syntax->byte;
    return false;
  }

  Json root;
  std::string error_;
  std::optional<std::size_t> syntax_error_at_;

 private:
  using Entries = std::vector<std::pair<const std::string, Json>>;
  // One open container: a pointer to it inside its parent (or to root), plus, for objects, each
  // key's index in the entry vector. The pointer stays valid because only the top frame's
  // container grows, and it is popped before its parent takes another value.
  struct Frame {
    Json* value;
    std::unordered_map<std::string, std::size_t> keys;  // objects: key -> position
  };

  // Returns the address of the placed value so that open() can make it the new top frame.
  Json* place(Json value) {
    if (stack_.empty()) {
      root = std::move(value);
      return &root;
    }
    Frame& top = stack_.back();
    if (top.value->is_array()) {
      top.value->push_back(std::move(value));
      return &top.value->back();
    }
    // The ordered object is a vector of pairs underneath; append to it
    // directly and keep our own index of its keys.
    auto& entries = static_cast<Entries&>(top.value->get_ref<Json::object_t&>());
    std::string name = std::move(key_);
    // LastWins overwrites the earlier entry in place, keeping its first position. Otherwise the
    // repeat is stored under the marked name, and any further repeat overwrites that marked entry:
    // {"a":1,"a":2,"a":3} keeps a:1 and the marked a:3.
    if (auto it = top.keys.find(name); it != top.keys.end()) {
      if (repeated_ == RepeatedKeys::LastWins) {
        entries[it->second].second = std::move(value);
        return &entries[it->second].second;
      }
      name = std::string(kRepeatedKeyMark) + name;
      if (auto again = top.keys.find(name); again != top.keys.end()) {
        entries[again->second].second = std::move(value);
        return &entries[again->second].second;
      }
    }
    // The index is recorded before the append, so it equals the new entry's position in entries.
    top.keys.emplace(name, entries.size());
    entries.emplace_back(std::move(name), std::move(value));
    return &entries.back().second;
  }
  bool too_deep() {
    error_ = models::json_too_deep();
    return false;
  }
  bool put(Json value) {
    place(std::move(value));
    return true;
  }
  void open(Json value) { stack_.push_back({place(std::move(value)), {}}); }

  RepeatedKeys repeated_;
  models::JsonDepth depth_;
  std::vector<Frame> stack_;
  std::string key_;
};

}  // namespace

// The final true makes sax_parse reject trailing text after the value. An exception thrown during
// the parse becomes a failure with no location. A false result with no recorded message falls back
// to a generic text.
std::expected<Json, JsonParseFailure> parse_json_located(std::string_view text, RepeatedKeys repeated) {
  Builder builder(repeated);
  bool ok = false;
  try {
    ok = Json::sax_parse(text, &builder, Json::input_format_t::json, true);
  } catch (const std::exception& e) {
    return std::unexpected(JsonParseFailure{models::without_input_quote(e.what()), std::nullopt});
  }
  if (!ok)
    return std::unexpected(JsonParseFailure{
        builder.error_.empty() ? std::string("the text is not JSON") : builder.error_, builder.syntax_error_at_});
  return std::move(builder.root);
}

// The same parse as parse_json_located, keeping only the message and dropping the byte offset.
std::expected<Json, std::string> parse_json(std::string_view text, RepeatedKeys repeated) {
  auto parsed = parse_json_located(text, repeated);
  if (!parsed) return std::unexpected(std::move(parsed.error().text));
  return std::move(*parsed);
}

}  // namespace glimmerdash::providers::http
