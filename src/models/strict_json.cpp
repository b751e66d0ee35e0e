#include "models/strict_json.hpp"

#include <limits>
#include <set>
#include <vector>

#include "models/json_depth.hpp"

namespace glimmerdash::models::strict {

namespace {

// One open object or array while parsing. `shape` is null inside the value of
// an unknown key (nothing below it is checked); `all_known` is the plain parse,
// which refuses every duplicate.
struct Frame {
  const Shape* shape;
  bool is_array;
  const Shape* next = nullptr;  // shape of the value after the last key
  // Known keys met so far: by their place in the shape's members (a bit each,
  // no allocation), or by name in the plain parse and past the 64th member.
  std::uint64_t seen_members = 0;
  std::set<std::string> seen;
};

// The JSON library's errors quote the bytes it read last ("last read: '...'"),
// which may be a token or a password of the document; error texts reach logs,
// so the quote is dropped.
std::string without_input(std::string_view what) { return without_input_quote(what); }

std::expected<Json, std::string> parse_checked(std::string_view text, const Shape* root, bool all_known) {
  std::vector<Frame> stack;
  std::optional<std::string> duplicate;
  auto shape_of_new_value = [&]() -> const Shape* {
    if (stack.empty()) return root;
    const Frame& parent = stack.back();
    if (parent.is_array) return parent.shape ? parent.shape->items : nullptr;
    return parent.next;
  };
  Json::parser_callback_t cb = [&](int depth, Json::parse_event_t event, Json& parsed) {
    check_json_depth(depth, event);
    switch (event) {
      case Json::parse_event_t::object_start: stack.push_back({shape_of_new_value(), false}); break;
      case Json::parse_event_t::array_start: stack.push_back({shape_of_new_value(), true}); break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!stack.empty()) stack.pop_back();
        break;
      case Json::parse_event_t::key: {
        if (stack.empty() || !parsed.is_string()) break;
        Frame& top = stack.back();
        const auto& k = parsed.get_ref<const std::string&>();
        top.next = nullptr;
        bool again = false;
        if (all_known) {
          again = !top.seen.insert(k).second;
        } else if (top.shape) {
          const auto& members = top.shape->members;
          for (std::size_t i = 0; i < members.size(); ++i) {
            if (members[i].first != k) continue;
            top.next = members[i].second;
            if (i < 64) {
              const std::uint64_t bit = std::uint64_t{1} << i;
              again = (top.seen_members & bit) != 0;
              top.seen_members |= bit;
            } else {
              again = !top.seen.insert(k).second;
            }
            break;
          }
        }
        if (again && !duplicate) duplicate = k;
        break;
      }
      default: break;
    }
    return true;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/true, /*ignore_comments=*/false);
    if (duplicate) return std::unexpected("duplicate field `" + *duplicate + "`");
    return value;
  } catch (const std::exception& e) {
    if (duplicate) return std::unexpected("duplicate field `" + *duplicate + "`");
    return std::unexpected(without_input(e.what()));
  }
}

}  // namespace

const Shape kLeaf{};

std::expected<Json, std::string> parse(std::string_view text) { return parse_checked(text, nullptr, true); }

std::expected<Json, std::string> parse(std::string_view text, const Shape& shape) {
  // The JSON library skips a leading byte-order mark; a stored document is
  // plain JSON, and a mark is not a blank.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("expected value at line 1 column 1"));
  return parse_checked(text, &shape, false);
}

std::string missing(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string invalid_type(std::string_view key, std::string_view expected) {
  return "invalid type for field `" + std::string(key) + "`: expected " + std::string(expected);
}

std::expected<std::uint64_t, std::string> as_u64(const Json& v, std::string_view key) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::unexpected(invalid_type(key, "a non-negative integer"));
}

std::expected<std::uint32_t, std::string> as_u32(const Json& v, std::string_view key) {
  auto n = as_u64(v, key);
  if (!n) return std::unexpected(n.error());
  if (*n > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(invalid_type(key, "an integer of at most 4294967295"));
  return static_cast<std::uint32_t>(*n);
}

std::expected<double, std::string> as_f64(const Json& v, std::string_view key) {
  if (v.is_number()) return v.get<double>();
  return std::unexpected(invalid_type(key, "a number"));
}

std::expected<bool, std::string> as_bool(const Json& v, std::string_view key) {
  if (v.is_boolean()) return v.get<bool>();
  return std::unexpected(invalid_type(key, "a boolean"));
}

std::expected<std::string, std::string> as_string(const Json& v, std::string_view key) {
  if (v.is_string()) return v.get<std::string>();
  return std::unexpected(invalid_type(key, "a string"));
}

std::expected<std::optional<std::string>, std::string> optional_string(const Json& object, std::string_view key) {
  const Json* v = find(object, key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  auto s = as_string(*v, key);
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

const Json* find(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

}  // namespace glimmerdash::models::strict
