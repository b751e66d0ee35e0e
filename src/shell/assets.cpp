/*
 * Serves the built-in front-end files. A request path is normalised and percent-decoded, then
 * tried against the EmbeddedAssetTable under up to four keys, and the first key present is
 * Brotli-decoded. HTML pages also get a body made well-formed UTF-8 and a Content-Security-Policy
 * extended with the CspHashTable sources for that page. mime_type_for picks the media type from
 * the key's extension. The table holds only compressed bytes, so every get call decodes again and
 * nothing is kept between requests.
 */
#include "shell/assets.hpp"

#include <algorithm>
#include <array>

#include <brotli/decode.h>

namespace glimmerdash::shell {
namespace {

// Replaces every byte sequence that is not well-formed UTF-8 with U+FFFD.
std::string sanitize_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    }
    // A sequence cut off by the end of input fails here. Only the lead byte is replaced and
    // scanning resumes at the next byte, so E2 82 followed by 'A' gives U+FFFD U+FFFD A.
    bool ok = len > 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (ok) {
      // Rejects overlong three- and four-byte forms, UTF-16 surrogates and code points above
      // U+10FFFF. Two-byte overlongs are already excluded by starting at C2. Example: ED A0 80
      // decodes to D800 and is replaced.
      if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
          (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        ok = false;
    }
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

// Value of one hex digit in either case, or -1 so the caller can keep an invalid escape literally.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Splits on spaces and tabs only; runs of separators yield no empty words, so "a  b" gives {"a",
// "b"}.
std::vector<std::string> split_ws(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

EmbeddedAssetTable::EmbeddedAssetTable(std::span<const EmbeddedFile> files) {
  // When files holds the same key twice, map emplace keeps the first entry and ignores later ones.
  for (const auto& f : files) files_.emplace(std::string(f.key), f);
}

bool EmbeddedAssetTable::contains(std::string_view key) const { return files_.find(key) != files_.end(); }

std::optional<std::string> EmbeddedAssetTable::get(std::string_view key) const {
  auto it = files_.find(key);
  if (it == files_.end()) return std::nullopt;
  const EmbeddedFile& f = it->second;
  // Uses default allocators; a failed creation is reported as none, the same as corrupt data.
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (st == nullptr) return std::nullopt;
  std::string out;
  std::array<std::uint8_t, 64 * 1024> buf{};
  std::size_t avail_in = f.size;
  const std::uint8_t* next_in = f.data;
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Output is drained in 64 KiB chunks. The loop also ends on an error, or on NEEDS_MORE_INPUT
  // when the stored stream is truncated, and only SUCCESS yields a value.
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t avail_out = buf.size();
    std::uint8_t* next_out = buf.data();
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
  }
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::vector<std::string> EmbeddedAssetTable::keys() const {
  std::vector<std::string> out;
  for (const auto& [k, v] : files_) out.push_back(k);
  return out;
}

std::size_t EmbeddedAssetTable::stored_bytes() const {
  std::size_t n = 0;
  // Sums compressed sizes, not decoded sizes.
  for (const auto& [k, v] : files_) n += v.size;
  return n;
}

std::string mime_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  }};
  // Only the last path segment is examined, so a dot in a directory name such as /v1.2/readme does
  // not count as an extension.
  std::size_t slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // The extension keeps its dot and is lowercased, so "/Logo.PNG" matches ".png". For "a.tar.gz"
  // only ".gz" is tried, and it falls through to octet-stream.
  std::string ext(name.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [e, t] : kTypes)
    if (e == ext) return std::string(t);
  return "application/octet-stream";
}

std::string policy_with_hashes(std::string_view policy, const CspHashTable& hashes, std::string_view page_key) {
  struct Directive {
    std::string name;
    std::vector<std::string> sources;
  };
  std::vector<Directive> dirs;
  std::size_t i = 0;
  // Uses <= so the text after the last ';' is still parsed. Empty segments, such as those from
  // ";;" or a trailing ';', are skipped.
  while (i <= policy.size()) {
    std::size_t j = policy.find(';', i);
    if (j == std::string_view::npos) j = policy.size();
    std::string_view part = trim(policy.substr(i, j - i));
    if (!part.empty()) {
      auto words = split_ws(part);
      // The first word is the directive name; the remaining words are its sources, in their
      // original order.
      Directive d{words.front(), {words.begin() + 1, words.end()}};
      dirs.push_back(std::move(d));
    }
    i = j + 1;
  }
  auto add = [&](std::string_view name, const std::vector<std::string>& global,
                 const std::map<std::string, std::vector<std::string>, std::less<>>& per_page) {
    // Global sources come first, then the page's own. Nothing changes when both lists are empty,
    // so a directive missing from the policy is added only if there is something to put in it.
    std::vector<std::string> extra = global;
    if (auto it = per_page.find(page_key); it != per_page.end())
      extra.insert(extra.end(), it->second.begin(), it->second.end());
    if (extra.empty()) return;
    // Matches the first directive with exactly this name, case-sensitively; a new directive goes
    // at the end of the policy.
    auto it = std::find_if(dirs.begin(), dirs.end(), [&](const Directive& d) { return d.name == name; });
    if (it == dirs.end()) {
      dirs.push_back({std::string(name), {}});
      it = dirs.end() - 1;
    }
    // 'self' is ensured at the front and each source is appended once. Example: "script-src
    // 'unsafe-inline'" with global hash H becomes "script-src 'self' 'unsafe-inline' H".
    if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end())
      it->sources.insert(it->sources.begin(), "'self'");
    for (auto& h : extra)
      if (std::find(it->sources.begin(), it->sources.end(), h) == it->sources.end()) it->sources.push_back(h);
  };
  add("script-src", hashes.global_script, hashes.script_per_page);
  add("style-src", hashes.global_style, hashes.style_per_page);
  std::string out;
  for (const auto& d : dirs) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

std::string percent_decode_path(std::string_view path) {
  std::string raw;
  raw.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // An escape needs two hex digits after '%'; "%zz" or a '%' too near the end is kept literally.
    // Decoding yields raw bytes, e.g. "%C3%A9" gives é, which is why the result is sanitized
    // afterwards.
    if (path[i] == '%' && i + 2 < path.size()) {
      int hi = hex_value(path[i + 1]);
      int lo = hex_value(path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        raw.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    raw.push_back(path[i]);
  }
  return sanitize_utf8(raw);
}

std::optional<AssetResponse> serve_asset(const EmbeddedAssetTable& table, const CspHashTable& hashes,
                                         std::string_view policy, std::string_view request_path) {
  std::string_view p = request_path;
  // Only one trailing slash is removed, and before decoding, so "/docs/" and "/docs" try the same
  // keys, while a final "%2F" survives as a decoded '/'.
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string path = percent_decode_path(p);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";

  // Example: "/guide/" tries "/guide", "/guide.html", "/guide/index.html", then "/index.html". So
  // any unmatched path is answered with the index page when the table has one.
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  for (const auto& key : candidates) {
    if (!table.contains(key)) continue;
    auto bytes = table.get(key);
    if (!bytes) return std::nullopt;  // corrupt data: fail rather than serve something else
    AssetResponse r;
    r.key = key;
    r.mime = mime_type_for(key);
    // Only HTML bodies are sanitized and given a policy; other types are returned byte for byte,
    // and csp stays empty.
    if (ends_with(key, ".html")) {
      r.body = sanitize_utf8(*bytes);
      r.csp = policy_with_hashes(policy, hashes, key);
    } else {
      r.body = std::move(*bytes);
    }
    return r;
  }
  return std::nullopt;
}

}  // namespace glimmerdash::shell
