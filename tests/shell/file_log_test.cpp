/*
 * Checks the file log end to end. format_line is tested on its own for the bracketed UTC layout
 * and for control-character escaping. FileLog::open is then run against temporary folders to check
 * folder creation, the level filter, appending across opens, replacement at the size cap and the
 * errors of a failed open. The helpers read and write the log as raw bytes, so sizes compare
 * exactly with std::filesystem::file_size.
 */
#include "shell/file_log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/temp_dir.hpp"

namespace glimmerdash::shell {
namespace {

// The size cap the replacement cases are built around: 4 MiB, that is 4 × 1024 × 1024 bytes.
constexpr std::uint64_t kCap = 4'194'304;

// Reads the whole file in binary mode, so byte counts match the size on disk.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Truncates first, so the file holds exactly `bytes` copies of 'x' whatever it held before.
void fill(const std::filesystem::path& p, std::size_t bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << std::string(bytes, 'x');
}

TEST(FileLogFormat, LineIsUtcWithLevelWordAndTarget) {
  // 2026-03-01 00:30:05 UTC; a zone far from UTC must not shift it.
  setenv("TZ", "Pacific/Kiritimati", 1);
  // tzset makes the C library pick up the changed TZ now rather than on some later call.
  tzset();
  auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1772325005));
  EXPECT_EQ(FileLog::format_line(when, log::Level::Warn, "glimmerdash_lib::scheduler", "refresh failed: timeout"),
            "[2026-03-01][00:30:05][glimmerdash_lib::scheduler][WARN] refresh failed: timeout\n");
  EXPECT_EQ(FileLog::format_line(when, log::Level::Error, "t", "x"), "[2026-03-01][00:30:05][t][ERROR] x\n");
  // Unsets TZ and re-reads it so later tests in the process do not run in the far zone.
  unsetenv("TZ");
  tzset();
}

TEST(FileLogFormat, ControlCharactersCannotStartANewLine) {
  auto line = FileLog::format_line(std::chrono::system_clock::now(), log::Level::Info, "t",
                                   "a\nb\r[2026-01-01][00:00:00][forged][ERROR] c\x1b\t");
  // The only newline left is the one ending the entry; the embedded \n and \r are written as
  // two-character escapes, so the forged bracketed text stays inside this one entry.
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  EXPECT_NE(line.find("a\\nb\\r[2026-01-01]"), std::string::npos);
  // Escape and tab are escaped too, ESC in hex form.
  EXPECT_NE(line.find("c\\x1b\\t\n"), std::string::npos);
}

TEST(FileLog, CreatesFolderAppendsAndKeepsInfoAndAbove) {
  glimmerdash::testing::TempDir tmp;
  // Three folder levels that do not exist yet, so open must create the whole chain.
  auto dir = tmp.path() / "data" / "com.glimmerdash.app" / "logs";
  auto opened = FileLog::open({dir});
  ASSERT_TRUE(opened) << opened.error();
  auto& log = **opened;
  // Debug and Trace fall below the Info threshold and must not reach the file.
  log.write(log::Level::Debug, "t", "hidden");
  log.write(log::Level::Trace, "t", "hidden");
  log.write(log::Level::Info, "t", "one");
  log.write(log::Level::Warn, "t", "two");
  log.write(log::Level::Error, "t", "three");
  std::string text = slurp(dir / "glimmerdash.log");
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_NE(text.find("][t][INFO] one\n"), std::string::npos);
  EXPECT_NE(text.find("][t][WARN] two\n"), std::string::npos);
  EXPECT_NE(text.find("][t][ERROR] three\n"), std::string::npos);
  // Destroys the first log before reopening, so the second open meets the file as it was left on
  // disk.
  opened->reset();

  // A second run continues the same file.
  auto again = FileLog::open({dir});
  ASSERT_TRUE(again);
  (*again)->write(log::Level::Info, "t", "four");
  // The earlier content is an exact prefix: the reopen neither truncated nor rewrote it.
  EXPECT_EQ(slurp(dir / "glimmerdash.log").substr(0, text.size()), text);
}

TEST(FileLog, ReplacementAtTheCap) {
  struct Case {
    const char* name;
    std::size_t existing;  // bytes in the file before opening
    std::size_t line;      // bytes of the line then written
    std::size_t expect;    // file size afterwards
    bool only_line;        // the file holds only the new line
  };
  // Fourth case traced: kCap − 4 existing bytes plus a 10-byte line gives kCap + 6, over the cap,
  // so the file restarts and holds 10 bytes; in the fifth, kCap − 4 + 4 is exactly kCap, which is
  // still appended.
  const Case cases[] = {
      {"a file at the cap is begun anew at start", kCap, 10, 10, true},
      {"a file past the cap is begun anew at start", kCap + 7, 10, 10, true},
      {"a smaller file is continued", kCap - 100, 10, kCap - 90, false},
      {"a line that would pass the cap begins a new file", kCap - 4, 10, 10, true},
      {"a line that reaches the cap exactly is appended", kCap - 4, 4, kCap, false},
      {"an empty file takes a line longer than the cap whole", 0, kCap + 50, kCap + 50, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    glimmerdash::testing::TempDir tmp;
    auto file = tmp.path() / "glimmerdash.log";
    fill(file, c.existing);
    auto opened = FileLog::open({tmp.path()});
    ASSERT_TRUE(opened);
    // c.line − 1 filler bytes plus the newline make the line exactly c.line bytes.
    std::string line(c.line - 1, 'y');
    line += '\n';
    (*opened)->write_line(line);
    EXPECT_EQ(std::filesystem::file_size(file), c.expect);
    std::string text = slurp(file);
    // When the file was kept, only its tail must equal the new line.
    if (c.only_line) EXPECT_EQ(text, line);
    else EXPECT_EQ(text.substr(text.size() - line.size()), line);
  }
}

TEST(FileLog, FailsWhenTheFolderCannotBeCreated) {
  glimmerdash::testing::TempDir tmp;
  // A regular file where a folder is needed makes creating the path below it fail.
  fill(tmp.path() / "blocker", 1);
  auto opened = FileLog::open({tmp.path() / "blocker" / "logs"});
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find("log folder"), std::string::npos);
  // A configuration with no folder is refused as well.
  EXPECT_FALSE(FileLog::open({}));
}

}  // namespace
}  // namespace glimmerdash::shell
