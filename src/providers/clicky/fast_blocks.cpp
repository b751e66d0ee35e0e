// A direct reader of stats answers into StatsBlock records, without building a
// JSON document first. Stats answers can be megabytes of top-list items, and
// the general reader spends most of its time building and walking the
// document. This reader accepts only what the general reader accepts and gives
// the same records; anything it is not sure about (a syntax error, a repeated
// field, a value that is an array or an object, a number out of range, deep
// nesting) makes it give up, and the general reader decides.
#include <charconv>
#include <cstring>

#include "providers/clicky/internal.hpp"

namespace glimmerdash::providers::clicky::detail {
namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  void ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool at_end() const { return p_ == end_; }
  bool eat(char c) {
    ws();
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }
  char peek() {
    ws();
    return p_ < end_ ? *p_ : '\0';
  }

  // A string token into `out` (unescaped, UTF-8 checked).
  bool string(std::string& out) {
    out.clear();
    ws();
    if (p_ >= end_ || *p_ != '"') return false;
    ++p_;
    while (true) {
      const char* run = p_;
      while (p_ < end_) {
        auto c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      out.append(run, p_);
      if (p_ >= end_) return false;
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        std::size_t n = utf8_sequence();
        if (n == 0) return false;
        out.append(p_, p_ + n);
        p_ += n;
        continue;
      }
      // An escape.
      if (++p_ >= end_) return false;
      switch (*p_++) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto first = hex4();
          if (!first) return false;
          char32_t cp = *first;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            auto second = hex4();
            if (!second || *second < 0xDC00 || *second > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default: return false;
      }
    }
  }

  // A number token as the JSON library would store it; false when it would
  // not read it the same way for sure.
  bool number(Json& out) {
    ws();
    const char* start = p_;
    const char* q = p_;
    bool negative = false;
    if (q < end_ && *q == '-') {
      negative = true;
      ++q;
    }
    if (q >= end_) return false;
    if (*q == '0') {
      ++q;
    } else if (*q >= '1' && *q <= '9') {
      while (q < end_ && *q >= '0' && *q <= '9') ++q;
    } else {
      return false;
    }
    bool is_float = false;
    if (q < end_ && *q == '.') {
      is_float = true;
      ++q;
      const char* digits = q;
      while (q < end_ && *q >= '0' && *q <= '9') ++q;
      if (q == digits) return false;
    }
    if (q < end_ && (*q == 'e' || *q == 'E')) {
      is_float = true;
      ++q;
      if (q < end_ && (*q == '+' || *q == '-')) ++q;
      const char* digits = q;
      while (q < end_ && *q >= '0' && *q <= '9') ++q;
      if (q == digits) return false;
    }
    p_ = q;
    if (!is_float) {
      if (negative) {
        std::int64_t v = 0;
        auto r = std::from_chars(start, q, v);
        if (r.ec == std::errc() && r.ptr == q) {
          out = Json(static_cast<Json::number_integer_t>(v));
          return true;
        }
      } else {
        std::uint64_t v = 0;
        auto r = std::from_chars(start, q, v);
        if (r.ec == std::errc() && r.ptr == q) {
          out = Json(static_cast<Json::number_unsigned_t>(v));
          return true;
        }
      }
      // Integers beyond 64 bits are read as doubles.
    }
    double d = 0;
    auto r = std::from_chars(start, q, d, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != q) return false;
    out = Json(d);
    return true;
  }

  bool literal(std::string_view word) {
    ws();
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
      return false;
    p_ += word.size();
    return true;
  }

  // A scalar (string, number, true, false, null) by the number rule into
  // out. Arrays and objects are left to the general reader.
  bool number_rule(std::optional<double>& out) {
    switch (peek()) {
      case '"':
        if (!string(scratch_)) return false;
        out = as_f64_text(scratch_);
        return true;
      case 't': out.reset(); return literal("true");
      case 'f': out.reset(); return literal("false");
      case 'n': out.reset(); return literal("null");
      default: {
        Json n;
        if (!number(n)) return false;
        out = n.get<double>();
        return true;
      }
    }
  }

  // A text field: a string, or null for none.
  bool opt_string(std::optional<std::string>& out) {
    if (peek() == 'n') {
      out.reset();
      return literal("null");
    }
    std::string s;
    if (!string(s)) return false;
    out = std::move(s);
    return true;
  }

  // Skips one well-formed value of any kind (for members no record reads).
  bool skip(int depth = 0) {
    if (depth > 256) return false;
    switch (peek()) {
      case '{': {
        ++p_;
        if (eat('}')) return true;
        std::string key;
        do {
          if (!string(key) || !eat(':') || !skip(depth + 1)) return false;
        } while (eat(','));
        return eat('}');
      }
      case '[': {
        ++p_;
        if (eat(']')) return true;
        do {
          if (!skip(depth + 1)) return false;
        } while (eat(','));
        return eat(']');
      }
      case '"': {
        std::string s;
        return string(s);
      }
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: {
        Json n;
        return number(n);
      }
    }
  }

 private:
  std::optional<char32_t> hex4() {
    if (end_ - p_ < 4) return std::nullopt;
    char32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = *p_++;
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return std::nullopt;
    }
    return v;
  }

  static void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  // Length of the well-formed UTF-8 sequence at p_ (RFC 3629), or 0.
  std::size_t utf8_sequence() const {
    auto at = [&](std::ptrdiff_t i) { return p_ + i < end_ ? static_cast<unsigned char>(p_[i]) : 0u; };
    auto in = [](unsigned v, unsigned lo, unsigned hi) { return v >= lo && v <= hi; };
    unsigned b0 = at(0), b1 = at(1), b2 = at(2), b3 = at(3);
    if (in(b0, 0xC2, 0xDF)) return in(b1, 0x80, 0xBF) ? 2 : 0;
    if (b0 == 0xE0) return in(b1, 0xA0, 0xBF) && in(b2, 0x80, 0xBF) ? 3 : 0;
    if (in(b0, 0xE1, 0xEC) || b0 == 0xEE || b0 == 0xEF) return in(b1, 0x80, 0xBF) && in(b2, 0x80, 0xBF) ? 3 : 0;
    if (b0 == 0xED) return in(b1, 0x80, 0x9F) && in(b2, 0x80, 0xBF) ? 3 : 0;
    if (b0 == 0xF0) return in(b1, 0x90, 0xBF) && in(b2, 0x80, 0xBF) && in(b3, 0x80, 0xBF) ? 4 : 0;
    if (in(b0, 0xF1, 0xF3)) return in(b1, 0x80, 0xBF) && in(b2, 0x80, 0xBF) && in(b3, 0x80, 0xBF) ? 4 : 0;
    if (b0 == 0xF4) return in(b1, 0x80, 0x8F) && in(b2, 0x80, 0xBF) && in(b3, 0x80, 0xBF) ? 4 : 0;
    return 0;
  }

  const char* p_;
  const char* end_;
  std::string scratch_;
};

// Reads the members of one object; `member(key)` reads the value of a key it
// knows and answers false to give up, or leaves unknown keys to skip.
template <class Member>
bool object(Scanner& s, Member&& member) {
  if (!s.eat('{')) return false;
  if (s.eat('}')) return true;
  std::string key;
  do {
    if (!s.string(key) || !s.eat(':')) return false;
    int known = member(key);
    if (known < 0) return false;
    if (known == 0 && !s.skip()) return false;
  } while (s.eat(','));
  return s.eat('}');
}

template <class Element>
bool array(Scanner& s, Element&& element) {
  if (!s.eat('[')) return false;
  if (s.eat(']')) return true;
  do {
    if (!element()) return false;
  } while (s.eat(','));
  return s.eat(']');
}

// Member readers answer 1 (read), 0 (unknown key: skip it) or -1 (give up).
int read_once(bool& seen, bool ok) {
  if (seen) return -1;  // a repeated field: the general reader reports it
  seen = true;
  return ok ? 1 : -1;
}

bool item(Scanner& s, StatsItem& out) {
  bool title = false, value = false, pct = false, url = false;
  return object(s, [&](const std::string& key) {
    if (key == "title") return read_once(title, s.opt_string(out.title));
    if (key == "value") return read_once(value, s.number_rule(out.value));
    if (key == "value_percent") return read_once(pct, s.number_rule(out.value_percent));
    if (key == "url") return read_once(url, s.opt_string(out.url));
    return 0;
  });
}

bool date(Scanner& s, StatsDate& out) {
  bool seen_date = false, seen_items = false;
  return object(s, [&](const std::string& key) {
    if (key == "date") {
      std::optional<std::string> d;
      bool ok = s.opt_string(d);
      out.date = d.value_or("");
      return read_once(seen_date, ok);
    }
    if (key == "items") {
      bool ok = s.peek() == 'n' ? s.literal("null") : array(s, [&] {
        out.items.emplace_back();
        return item(s, out.items.back());
      });
      return read_once(seen_items, ok);
    }
    return 0;
  });
}

bool block(Scanner& s, StatsBlock& out) {
  bool seen_type = false, has_type = false, seen_dates = false;
  bool ok = object(s, [&](const std::string& key) {
    if (key == "type") {
      if (s.peek() != '"') return -1;  // null or another kind: the general reader reports it
      has_type = true;
      return read_once(seen_type, s.string(out.type));
    }
    if (key == "dates") {
      bool read = s.peek() == 'n' ? s.literal("null") : array(s, [&] {
        out.dates.emplace_back();
        return date(s, out.dates.back());
      });
      return read_once(seen_dates, read);
    }
    return 0;
  });
  return ok && has_type;
}

}  // namespace

std::optional<std::vector<StatsBlock>> fast_stats_blocks(std::string_view text) {
  Scanner s(text);
  std::vector<StatsBlock> blocks;
  bool ok = array(s, [&] {
    blocks.emplace_back();
    return block(s, blocks.back());
  });
  s.ws();
  if (!ok || !s.at_end()) return std::nullopt;
  return blocks;
}

}  // namespace glimmerdash::providers::clicky::detail
