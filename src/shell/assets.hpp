#pragma once
// The front-end files built into the program (Brotli-compressed) and how a
// request path of the private scheme is answered from them.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace glimmerdash::shell {

// One embedded file: its key (a path beginning "/") and its Brotli bytes.
struct EmbeddedFile {
  std::string_view key;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// Read-only table from key to compressed bytes; decodes on every lookup.
class EmbeddedAssetTable {
 public:
  EmbeddedAssetTable() = default;
  explicit EmbeddedAssetTable(std::span<const EmbeddedFile> files);

  bool contains(std::string_view key) const;
  // The decompressed bytes, or none when the key is missing or the data is corrupt.
  std::optional<std::string> get(std::string_view key) const;
  std::vector<std::string> keys() const;
  std::size_t stored_bytes() const;

 private:
  std::map<std::string, EmbeddedFile, std::less<>> files_;
};

// The source expressions added to the policy: for every page, and per page key.
struct CspHashTable {
  std::vector<std::string> global_script;
  std::vector<std::string> global_style;
  std::map<std::string, std::vector<std::string>, std::less<>> script_per_page;
  std::map<std::string, std::vector<std::string>, std::less<>> style_per_page;
};

struct AssetResponse {
  std::string key;                 // the key that was served ("/index.html")
  std::string body;                // decompressed bytes
  std::string mime;                // media type, with charset for text
  std::optional<std::string> csp;  // only for HTML pages
};

// Media type by the key's extension; application/octet-stream when unknown.
std::string mime_type_for(std::string_view key);

// Adds the table's hashes for `page_key` to script-src (and style-src) of the
// policy; directives keep their order, joined by "; ", sources by " ".
std::string policy_with_hashes(std::string_view policy, const CspHashTable& hashes,
                               std::string_view page_key);

// Percent-decodes a URL path; invalid UTF-8 becomes U+FFFD.
std::string percent_decode_path(std::string_view path);

// Answers a request path: trailing "/" removed, percent-decoded, leading "/"
// removed, empty meaning index.html; then the key, key + ".html",
// key + "/index.html" and finally "/index.html". None when all miss.
std::optional<AssetResponse> serve_asset(const EmbeddedAssetTable& table, const CspHashTable& hashes,
                                         std::string_view policy, std::string_view request_path);

}  // namespace glimmerdash::shell
