// Reading Clicky's answers: the records, the value rules and the error answers.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "log/log.hpp"
#include "models/json_depth.hpp"
#include "providers/clicky/internal.hpp"
#include "providers/http/http.hpp"
#include "providers/text.hpp"

namespace glimmerdash::providers::clicky {
namespace detail {
namespace {

// Builds the document as the library's own DOM parser would (a repeated key
// keeps its first place and its last value) and notes repeated keys together
// with the path of the object they occur in. Unlike that parser it finds a
// key of the object being built in constant time and keeps the path as it
// grows and shrinks, so neither many keys in one object nor deep nesting
// makes an answer cost more than its size.
class DuplicateAwareSax {
 public:
  // Fills root in place; the caller takes the duplicates once sax_parse has returned.
  explicit DuplicateAwareSax(Json& root) : root_(root) {}

  // Each scalar event goes through place. It becomes the root, the next array element, or the
  // member named by the last key.
  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v)); }
  bool string(Json::string_t& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }
  // The depth is checked before anything is placed, so an answer nested too deep stops with
  // JsonTooDeep. Each successful open is matched by the close in leave.
  bool start_object(std::size_t) {
    if (!depth_.open()) throw models::JsonTooDeep();
    enter(true, place(Json::object()));
    return true;
  }
  // The key is only remembered here. The member is created by place when its value arrives, which
  // is where a repeated key is caught.
  bool key(Json::string_t& k) {
    Frame& top = frames_.back();
    top.key = std::move(k);
    return true;
  }
  bool end_object() {
    leave();
    return true;
  }
  bool start_array(std::size_t) {
    if (!depth_.open()) throw models::JsonTooDeep();
    enter(false, place(Json::array()));
    return true;
  }
  bool end_array() {
    leave();
    return true;
  }
  // Rethrowing hands parse() the library's own exception, with its byte position.
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& ex) {
    throw ex;
  }

  // Moves the set out, so a second call returns an empty set.
  std::set<std::string> take_duplicates() { return std::move(duplicates_); }

 private:
  using Entries = std::vector<std::pair<const std::string, Json>>;
  // One open container. The value pointers of outer frames stay valid, because a container only
  // receives its next member after the frame of the previous one has been popped.
  struct Frame {
    bool object;
    Json* value;
    std::string key;  // the member being read (objects)
    // Maps each member name to its index in the object's pair vector, where the new value of a
    // repeated key is written.
    std::unordered_map<std::string, std::size_t> keys;  // objects: key -> position
    std::size_t path_before = 0;  // the path's length before this container's step
  };

  // The root has no frame, and array elements are appended. An object member is appended and
  // indexed; a repeated key instead replaces the earlier value in its first position.
  Json* place(Json value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Frame& top = frames_.back();
    if (!top.object) {
      top.value->push_back(std::move(value));
      return &top.value->back();
    }
    // The ordered object is a vector of pairs underneath: append to it
    // directly and keep our own index of its keys.
    auto& entries = static_cast<Entries&>(top.value->get_ref<Json::object_t&>());
    // Recorded as the container's path, '|', and the key. Example: a repeated "title" in an item
    // under a root element's dates gives "[].dates[].items[]|title", the form Record looks up.
    if (auto it = top.keys.find(top.key); it != top.keys.end()) {
      duplicates_.insert(path_ + "|" + top.key);
      entries[it->second].second = std::move(value);
      return &entries[it->second].second;
    }
    top.keys.emplace(top.key, entries.size());
    entries.emplace_back(top.key, std::move(value));
    return &entries.back().second;
  }
  bool put(Json value) {
    place(std::move(value));
    return true;
  }
  // A child's step is ".key" inside an object and "[]" inside an array, and the root adds none.
  // Array positions are not recorded, so all elements of one array share one path.
  void enter(bool object, Json* value) {
    std::size_t before = path_.size();
    if (!frames_.empty()) {
      const Frame& parent = frames_.back();
      if (parent.object) {
        path_ += '.';
        path_ += parent.key;
      } else {
        path_ += "[]";
      }
    }
    frames_.push_back(Frame{object, value, {}, {}, before});
  }
  // Restores the path to its length from before this container's step and releases one level of
  // depth.
  void leave() {
    depth_.close();
    path_.resize(frames_.back().path_before);
    frames_.pop_back();
  }

  Json& root_;
  models::JsonDepth depth_;
  std::vector<Frame> frames_;
  std::string path_;  // of the innermost container: "" the root, "[]" an element of the root array, ...
  // Because paths carry no array index, a key repeated in one element counts as repeated for every
  // element at that path.
  std::set<std::string> duplicates_;
};

// Names match the wording of the reader messages. number_integer, number_unsigned and any type
// without a case fall under "integer".
std::string kind_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::number_float: return "floating point";
    default: return "integer";
  }
}

// Example: a number where a string is wanted gives "invalid type: integer, expected a string".
std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + kind_name(v) + ", expected " + std::string(expected);
}

// A field check of one record: duplicate, absent (or null), wrong type.
class Record {
 public:
  // Holds references to the parse result and to the object, so a Record must not outlive them.
  Record(const Parsed& parsed, const Json& object, std::string path)
      : parsed_(parsed), object_(object), path_(std::move(path)) {}

  // nullptr when absent or null.
  std::expected<const Json*, std::string> field(std::string_view key) const {
    // The duplicate check comes before the lookup, so a repeated key fails even when its last
    // value is null.
    if (parsed_.duplicates.contains(path_ + "|" + std::string(key)))
      return std::unexpected("duplicate field `" + std::string(key) + "`");
    auto it = object_.find(std::string(key));
    // Absent and null are treated alike; each caller decides whether that is an error or a
    // default.
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  std::expected<std::optional<std::string>, std::string> opt_string(std::string_view key) const {
    auto f = field(key);
    if (!f) return std::unexpected(f.error());
    if (!*f) return std::nullopt;
    // A present value of any other type is an error, not skipped.
    if (!(*f)->is_string()) return std::unexpected(invalid_type(**f, "a string"));
    return (*f)->get<std::string>();
  }
  // An array member, nullptr when absent or null.
  std::expected<const Json*, std::string> opt_array(std::string_view key) const {
    auto f = field(key);
    if (!f) return std::unexpected(f.error());
    // Absent gives nullptr, which callers read as an empty list.
    if (*f && !(*f)->is_array()) return std::unexpected(invalid_type(**f, "a sequence"));
    return *f;
  }
  const std::string& path() const { return path_; }

 private:
  const Parsed& parsed_;
  const Json& object_;
  std::string path_;
};

// The path passed in must be the one DuplicateAwareSax builds for this object's position, since
// duplicate lookups use it.
std::expected<Record, std::string> record(const Parsed& parsed, const Json& v, std::string path) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
  return Record(parsed, v, std::move(path));
}

std::expected<StatsItem, std::string> read_item(const Parsed& p, const Json& v) {
  auto r = record(p, v, "[].dates[].items[]");
  if (!r) return std::unexpected(r.error());
  StatsItem item;
  auto title = r->opt_string("title");
  if (!title) return std::unexpected(title.error());
  // Read in place: a copy of a nested value would recurse once per level.
  auto value = r->field("value");
  if (!value) return std::unexpected(value.error());
  auto pct = r->field("value_percent");
  if (!pct) return std::unexpected(pct.error());
  auto url = r->opt_string("url");
  if (!url) return std::unexpected(url.error());
  item.title = std::move(*title);
  // value and value_percent are not type-checked: a number or numeric text converts through
  // as_f64, and anything else becomes no value.
  item.value = as_f64(*value);
  item.value_percent = as_f64(*pct);
  item.url = std::move(*url);
  return item;
}

std::expected<StatsDate, std::string> read_date(const Parsed& p, const Json& v) {
  auto r = record(p, v, "[].dates[]");
  if (!r) return std::unexpected(r.error());
  StatsDate date;
  auto d = r->opt_string("date");
  if (!d) return std::unexpected(d.error());
  // A missing or null date becomes the empty text rather than an error.
  date.date = d->value_or("");
  auto items = r->opt_array("items");
  if (!items) return std::unexpected(items.error());
  if (*items) {
    for (const auto& i : **items) {
      auto item = read_item(p, i);
      if (!item) return std::unexpected(item.error());
      date.items.push_back(std::move(*item));
    }
  }
  return date;
}

// Unlike the other fields, type is required: absent or null fails with "missing field `type`".
std::expected<std::string, std::string> required_type(const Record& r) {
  auto t = r.field("type");
  if (!t) return std::unexpected(t.error());
  if (!*t) return std::unexpected(std::string("missing field `type`"));
  if (!(*t)->is_string()) return std::unexpected(invalid_type(**t, "a string"));
  return (*t)->get<std::string>();
}

std::expected<std::vector<StatsBlock>, std::string> read_blocks(const Parsed& p) {
  // The answer must be an array of block objects; the first bad block ends the reading with its
  // message.
  if (!p.value.is_array()) return std::unexpected(invalid_type(p.value, "a sequence"));
  std::vector<StatsBlock> blocks;
  blocks.reserve(p.value.size());
  for (const auto& b : p.value) {
    auto r = record(p, b, "[]");
    if (!r) return std::unexpected(r.error());
    StatsBlock block;
    auto type = required_type(*r);
    if (!type) return std::unexpected(type.error());
    block.type = std::move(*type);
    auto dates = r->opt_array("dates");
    if (!dates) return std::unexpected(dates.error());
    if (*dates) {
      for (const auto& d : **dates) {
        auto date = read_date(p, d);
        if (!date) return std::unexpected(date.error());
        block.dates.push_back(std::move(*date));
      }
    }
    blocks.push_back(std::move(block));
  }
  return blocks;
}

std::expected<std::string, std::string> read_error_object(const Parsed& p, const Json& v, std::string path) {
  auto r = record(p, v, std::move(path));
  if (!r) return std::unexpected(r.error());
  auto e = r->field("error");
  if (!e) return std::unexpected(e.error());
  if (!*e) return std::unexpected(std::string("missing field `error`"));
  if (!(*e)->is_string()) return std::unexpected(invalid_type(**e, "a string"));
  return (*e)->get<std::string>();
}

// The message of an error answer: one object, else an array of them (the last
// decides; an empty array gives the empty text). The error is the array
// attempt's reader message.
std::expected<std::string, std::string> error_message(const Parsed& p) {
  // The single-object reading is tried first and its failure message is dropped, so only the array
  // attempt's reason is reported.
  if (auto one = read_error_object(p, p.value, ""); one) return *one;
  if (!p.value.is_array()) return std::unexpected(invalid_type(p.value, "a sequence"));
  std::string last;
  // Every element must be an error object; an empty array leaves last empty and succeeds with "".
  for (const auto& e : p.value) {
    auto m = read_error_object(p, e, "[]");
    if (!m) return std::unexpected(m.error());
    last = std::move(*m);
  }
  return last;
}

// Each element must be a site object whose sitekey, nickname and hostname are text or absent. A
// site_id of any other type is not copied, and no error is raised.
std::expected<std::vector<AccountSite>, std::string> read_site_array(const Parsed& p, const Json& v,
                                                                     const std::string& path) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<AccountSite> sites;
  for (const auto& s : v) {
    auto r = record(p, s, path);
    if (!r) return std::unexpected(r.error());
    AccountSite site;
    auto id = r->field("site_id");
    if (!id) return std::unexpected(id.error());
    auto key = r->opt_string("sitekey");
    if (!key) return std::unexpected(key.error());
    auto nick = r->opt_string("nickname");
    if (!nick) return std::unexpected(nick.error());
    auto host = r->opt_string("hostname");
    if (!host) return std::unexpected(host.error());
    // Only a number or a text is a usable id; those copy without recursion.
    if (*id && ((*id)->is_number() || (*id)->is_string())) site.site_id = **id;
    site.sitekey = std::move(*key);
    site.nickname = std::move(*nick);
    site.hostname = std::move(*host);
    sites.push_back(std::move(site));
  }
  return sites;
}

}  // namespace

// Three failures are kept apart: an answer nested too deep, a syntax error and any other
// exception. With Quote::No the message names only a byte offset or gives a fixed text. Otherwise
// the library's text goes through without_input_quote.
std::expected<Parsed, std::string> parse(std::string_view text, Quote quote) {
  Parsed out;
  DuplicateAwareSax sax(out.value);
  try {
    Json::sax_parse(text.begin(), text.end(), &sax);
  } catch (const models::JsonTooDeep& e) {
    return std::unexpected(std::string(e.what()));
  } catch (const Json::parse_error& e) {
    if (quote == Quote::No) return std::unexpected("syntax error at byte " + std::to_string(e.byte));
    return std::unexpected(models::without_input_quote(e.what()));
  } catch (const std::exception& e) {
    if (quote == Quote::No) return std::unexpected(std::string("the answer is not JSON"));
    return std::unexpected(models::without_input_quote(e.what()));
  }
  // Duplicates are taken only after a successful parse; on failure the partial tree is dropped
  // along with out.
  out.duplicates = sax.take_duplicates();
  return out;
}

// A bare array of sites is tried first, and only if it fails is the root read as an object holding
// sites. When the root is neither, the message carries the array attempt's reason.
std::expected<std::vector<AccountSite>, std::string> read_account_sites(const Parsed& p) {
  auto bare = read_site_array(p, p.value, "[]");
  if (bare) return bare;
  auto r = record(p, p.value, "");
  if (!r) return std::unexpected("neither a list of sites (" + bare.error() + ") nor an object holding one");
  auto sites = r->field("sites");
  if (!sites) return std::unexpected(sites.error());
  if (!*sites) return std::unexpected(std::string("missing field `sites`"));
  // ".sites[]" is the sax path of the elements of the root's sites member.
  return read_site_array(p, **sites, ".sites[]");
}

// Nested arrays are unwrapped to their first element, so {"k": [[5]]} gives 5. An empty array, a
// final null, a missing key or an item that is not an object gives nullptr.
const Json* lookup(const Json& item, std::string_view key) {
  if (!item.is_object()) return nullptr;
  auto it = item.find(std::string(key));
  if (it == item.end()) return nullptr;
  const Json* v = &*it;
  while (v->is_array()) {
    if (v->empty()) return nullptr;
    v = &v->front();
  }
  return v->is_null() ? nullptr : v;
}

// Only surrounding whitespace is removed from the stored key.
std::string sending_key(std::string_view stored) { return std::string(models::trim_unicode(stored)); }

}  // namespace detail

std::expected<std::vector<StatsBlock>, std::string> detail::general_stats_blocks(std::string_view text) {
  auto parsed = detail::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  return detail::read_blocks(*parsed);
}

std::expected<std::vector<StatsBlock>, std::string> read_stats_blocks(std::string_view text) {
  // The full parse with duplicate detection runs only when the fast reader gives no value.
  if (auto fast = detail::fast_stats_blocks(text)) return std::move(*fast);
  return detail::general_stats_blocks(text);
}

ProviderError stats_error(std::string_view text) {
  auto parsed = detail::parse(text);
  // The answer's size stands for it: it may hold the site key.
  auto unreadable = [&](const std::string& why) {
    return ProviderError::invalid_response("could not read the Clicky response: " + why + " " +
                                           http::body_size_note(text));
  };
  if (!parsed) return unreadable(parsed.error());
  auto message = detail::error_message(*parsed);
  if (!message) return unreadable(message.error());
  // Matching is done on a lowered copy, so "Invalid SiteKey" hits "invalid" and becomes
  // unauthorized. A message with none of the five words stays an invalid-response error that
  // carries the message itself.
  std::string lowered = lower_for_match(*message);
  for (std::string_view word : {"invalid", "sitekey", "site key", "password", "access"})
    if (lowered.find(word) != std::string::npos) return ProviderError::unauthorized();
  return ProviderError::invalid_response(*message);
}

// Gives none unless the answer parses and has the error shape: one object with a text error, or a
// non-empty array whose elements are all such objects. Unlike error_message, an empty array is not
// an error here. The message is logged, and stats_error parses the same text again to build the
// error.
std::optional<ProviderError> account_error(std::string_view text) {
  auto parsed = detail::parse(text, detail::Quote::No);
  if (!parsed) return std::nullopt;
  std::optional<std::string> message;
  if (auto one = detail::read_error_object(*parsed, parsed->value, ""); one) {
    message = std::move(*one);
  } else if (parsed->value.is_array() && !parsed->value.empty()) {
    std::string last;
    bool ok = true;
    for (const auto& e : parsed->value) {
      auto m = detail::read_error_object(*parsed, e, "[]");
      if (!m) {
        ok = false;
        break;
      }
      last = std::move(*m);
    }
    if (ok) message = std::move(last);
  }
  if (!message) return std::nullopt;
  log::warn(kLogTarget, "Clicky refused the account login: " + *message);
  return stats_error(text);
}

// ---- value rules -------------------------------------------------------------

namespace {

// Lengths must match first; letters then compare through std::tolower, one byte at a time.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Decimal floating point: [sign] (digits [. digits] | . digits) [e [sign] digits],
// or inf, infinity, nan in any letter case. Independent of the C locale.
std::optional<double> parse_decimal(std::string_view s) {
  bool negative = false;
  // The sign is removed first and applied at the end, so "-inf" and "-1e400" come out negative;
  // "nan" ignores it.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (iequals(s, "inf") || iequals(s, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (iequals(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // The grammar is checked by hand over the whole text, and at least one digit is needed before or
  // after the point, so "." and "e5" are rejected.
  std::size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  std::size_t mantissa_end = i;
  long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    std::size_t exp_start = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      // Once the exponent reaches 100000, far past any double's range, it stops growing, so a long
      // exponent cannot overflow.
      if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
      ++i;
    }
    // An 'e' must be followed by at least one digit, so "1e" and "1e+" are rejected.
    if (i == exp_start) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (i != s.size()) return std::nullopt;
  double value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: the magnitude decides between
    // infinity and zero.
    std::string_view mantissa = s.substr(0, mantissa_end);
    // magnitude places the first non-zero digit: the count of integer digits from it, or minus the
    // number of leading fractional zeros. Example: "1e400" gives 1 + 400 > 0, so infinity;
    // "0.001e-400" gives −2 − 400, so zero.
    long magnitude = 0;
    auto dot = mantissa.find('.');
    std::string_view int_part = mantissa.substr(0, dot == std::string_view::npos ? mantissa.size() : dot);
    auto first_nonzero = int_part.find_first_not_of('0');
    if (first_nonzero != std::string_view::npos) {
      magnitude = static_cast<long>(int_part.size() - first_nonzero);
    } else if (dot != std::string_view::npos) {
      auto frac = mantissa.substr(dot + 1);
      auto nz = frac.find_first_not_of('0');
      magnitude = nz == std::string_view::npos ? -100000 : -static_cast<long>(nz);
    }
    value = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || ptr != s.data() + s.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace

std::optional<double> as_f64_text(std::string_view text) {
  std::string_view trimmed = models::trim_unicode(text);
  // Commas are dropped wherever they stand, so "1,234.5" is 1234.5 and "1,2" is 12; text made only
  // of commas gives none.
  if (trimmed.find(',') == std::string_view::npos) {
    if (trimmed.empty()) return std::nullopt;
    return parse_decimal(trimmed);
  }
  std::string digits;
  digits.reserve(trimmed.size());
  for (char c : trimmed)
    if (c != ',') digits += c;
  if (digits.empty()) return std::nullopt;
  return parse_decimal(digits);
}

std::optional<double> as_f64(const Json* value) {
  if (!value) return std::nullopt;
  // A JSON number converts directly and text follows as_f64_text; nullptr and every other type
  // give none.
  if (value->is_number()) return value->get<double>();
  if (!value->is_string()) return std::nullopt;
  return as_f64_text(value->get_ref<const std::string&>());
}

// Nested arrays are unwrapped to their first element, as in lookup. Numbers use the library's
// dump, so 3 gives "3" and 2.5 gives "2.5". Text is trimmed, and empty text, null and objects give
// none.
std::optional<std::string> value_text(const Json& value) {
  const Json* v = &value;
  while (v->is_array()) {
    if (v->empty()) return std::nullopt;
    v = &v->front();
  }
  switch (v->type()) {
    case Json::value_t::boolean: return v->get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return v->dump();
    case Json::value_t::string: {
      std::string_view t = models::trim_unicode(v->get_ref<const std::string&>());
      if (t.empty()) return std::nullopt;
      return std::string(t);
    }
    default: return std::nullopt;
  }
}

// Unlike lookup, a null member is passed on, and value_text turns it into none.
std::optional<std::string> text(const Json& item, std::string_view key) {
  if (!item.is_object()) return std::nullopt;
  auto it = item.find(std::string(key));
  if (it == item.end()) return std::nullopt;
  return value_text(*it);
}

// Absent, NaN, zero and negative values count as 0. Fractions truncate, so 3.9 gives 3, and
// infinity gives the largest count.
std::uint64_t count(std::optional<double> value) {
  if (!value || std::isnan(*value) || *value <= 0) return 0;
  // 2^64 is the first double above the largest count.
  if (*value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(*value);
}

std::optional<std::uint32_t> online_count(std::optional<double> value) {
  if (!value) return std::nullopt;
  // Unlike count, a missing value stays none, so absence can be told apart from zero; the cap is
  // the largest 32-bit count.
  if (std::isnan(*value) || *value <= 0) return 0u;
  if (*value >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(*value);
}

}  // namespace glimmerdash::providers::clicky
