/*
 * Exercises serving of the embedded front-end files. A test Table Brotli-compresses sample content
 * the way the build does and exposes EmbeddedFile entries pointing into its own storage. ServeTest
 * builds that table plus a CSP hash table once per test, then checks serve_asset's path fallbacks,
 * MIME types, and the policy added only to HTML. Separate tests cover a table without an index,
 * undecodable data, and how policy_with_hashes merges hashes into script-src and style-src.
 */
#include "shell/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>

namespace glimmerdash::shell {
namespace {

// A table over files compressed here, as the build step does.
class Table {
 public:
  void add(std::string key, const std::string& data) {
    // The encoder's worst-case size plus slack sizes the buffer. The call then sets size to the
    // bytes actually written, and the buffer is shrunk to match.
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 64);
    std::size_t size = out.size();
    ASSERT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                      reinterpret_cast<const std::uint8_t*>(data.data()), &size, out.data()));
    out.resize(size);
    // Deques never move existing elements when they grow, so the pointers that files_ keeps into
    // keys_ and blobs_ stay valid as files are added.
    keys_.push_back(std::move(key));
    blobs_.push_back(std::move(out));
    files_.push_back({keys_.back(), blobs_.back().data(), blobs_.back().size()});
  }
  EmbeddedAssetTable table() const { return EmbeddedAssetTable(files_); }

 private:
  std::deque<std::string> keys_;
  std::deque<std::vector<std::uint8_t>> blobs_;
  std::vector<EmbeddedFile> files_;
};

const char* kPolicy = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; object-src 'none'";
// The hash has the form of a CSP source, so the tests can check where it is spliced into the
// policy.
const char* kHash = "'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='";

class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files_.add("/index.html", "<!doctype html><title>Glimmerdash</title><div id=root></div>");
    files_.add("/assets/index-abc.js", "console.log('hi')");
    files_.add("/assets/index-abc.css", "body{}");
    files_.add("/logo.svg", "<svg/>");
    files_.add("/icon.png", std::string("\x89PNG\r\n\x1a\n", 8));
    files_.add("/docs.html", "<p>docs</p>");
    files_.add("/guide/index.html", "<p>guide</p>");
    files_.add("/caf\xC3\xA9.txt", "accent");
    table_ = files_.table();
    // Global script hashes apply to every page. The empty entry gives the index page no extra
    // per-page hashes, so its policy carries only kHash.
    hashes_.global_script = {kHash};
    hashes_.script_per_page["/index.html"] = {};
  }
  std::optional<AssetResponse> get(std::string_view path) { return serve_asset(table_, hashes_, kPolicy, path); }
  Table files_;
  EmbeddedAssetTable table_;
  CspHashTable hashes_;
};

TEST_F(ServeTest, PathsResolveWithTheirFallbacks) {
  struct Case {
    const char* path;
    const char* key;
  };
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/settings", "/index.html"},
      {"/site/abc", "/index.html"},
      {"/docs", "/docs.html"},
      {"/guide/", "/guide/index.html"},
      {"/guide", "/guide/index.html"},
      {"/assets/index-abc.css", "/assets/index-abc.css"},
      {"/caf%C3%A9.txt", "/caf\xC3\xA9.txt"},
      {"/%ZZ", "/index.html"},
      {"/%FF", "/index.html"},
  };
  // An empty or root path and unknown routes fall back to /index.html. "/docs" finds "/docs.html",
  // and a folder, with or without the slash, finds its index.html. Percent escapes are decoded,
  // but a bad escape or bytes that are not UTF-8 fall back to the index.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = get(c.path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->key, c.key);
  }
}

TEST_F(ServeTest, HtmlCarriesThePolicyWithTheModuleHash) {
  auto r = get("/settings");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "<!doctype html><title>Glimmerdash</title><div id=root></div>");
  EXPECT_EQ(r->mime, "text/html; charset=utf-8");
  ASSERT_TRUE(r->csp);
  // The hash follows 'self' inside script-src, and the other directives are left as they are.
  EXPECT_EQ(*r->csp, std::string("default-src 'self'; script-src 'self' ") + kHash +
                         "; style-src 'self' 'unsafe-inline'; object-src 'none'");
}

TEST_F(ServeTest, OtherFilesHaveTheirTypeAndNoPolicy) {
  struct Case {
    const char* path;
    const char* mime;
  };
  const Case cases[] = {
      {"/assets/index-abc.js", "text/javascript; charset=utf-8"},
      {"/assets/index-abc.css", "text/css; charset=utf-8"},
      {"/logo.svg", "image/svg+xml"},
      {"/icon.png", "image/png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = get(c.path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->mime, c.mime);
    EXPECT_FALSE(r->csp);
  }
  // The body is decompressed byte for byte, including binary bytes. An unknown extension maps to
  // octet-stream, and extensions match regardless of case.
  EXPECT_EQ(get("/icon.png")->body, std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(mime_type_for("/x.unknown"), "application/octet-stream");
  EXPECT_EQ(mime_type_for("/FONT.WOFF2"), "font/woff2");
}

TEST(Serve, WithoutAnIndexEveryMissFails) {
  Table files;
  files.add("/a.css", "x");
  auto table = files.table();
  // A miss is only answered by falling back to /index.html, so without that file the miss returns
  // nothing, while exact files are still served.
  EXPECT_FALSE(serve_asset(table, {}, kPolicy, "/settings"));
  EXPECT_TRUE(serve_asset(table, {}, kPolicy, "/a.css"));
}

TEST(Serve, CorruptDataIsNotServed) {
  static const std::uint8_t junk[] = {1, 2, 3, 4, 5, 6};
  EmbeddedFile f{"/index.html", junk, sizeof junk};
  EmbeddedAssetTable table(std::span<const EmbeddedFile>(&f, 1));
  // These bytes do not decompress, so the lookup fails, and the root path is not served either.
  EXPECT_FALSE(table.get("/index.html"));
  EXPECT_FALSE(serve_asset(table, {}, kPolicy, "/"));
}

TEST(Policy, HashesAreAddedWhereTheyBelong) {
  CspHashTable h;
  h.global_script = {"'sha256-g'"};
  h.script_per_page["/a.html"] = {"'sha256-p'"};
  h.global_style = {"'sha256-s'"};
  // With no script-src, one is added with 'self' and the hashes. An existing script-src gets
  // 'self' at the front and the hashes appended, and stray spaces and separators are normalised.
  // Per-page hashes apply only to their own page, and an empty table leaves the policy unchanged.
  EXPECT_EQ(policy_with_hashes("default-src 'none'", h, "/a.html"),
            "default-src 'none'; script-src 'self' 'sha256-g' 'sha256-p'; style-src 'self' 'sha256-s'");
  EXPECT_EQ(policy_with_hashes("script-src https://x ;  img-src data:", h, "/b.html"),
            "script-src 'self' https://x 'sha256-g'; img-src data:; style-src 'self' 'sha256-s'");
  EXPECT_EQ(policy_with_hashes("default-src 'self'", {}, "/a.html"), "default-src 'self'");
}

}  // namespace
}  // namespace glimmerdash::shell
