// Finding the data folder, opening the file with its settings and owner-only
// permissions.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "cache/cache.hpp"
#include "cache/store_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace glimmerdash::testing {
namespace {

namespace fs = std::filesystem;
using fs::perms;

// The same user-facing text is expected whether the folder cannot be resolved or cannot be
// created, and it is compared in full.
const std::string kDataFolderText =
    "Glimmerdash could not open its data folder. Restart the app, and write to " + support_email() +
    " if it keeps happening.";

std::string pragma(sqlite3* db, const char* name) {
  sqlite3_stmt* st = nullptr;
  std::string sql = std::string("PRAGMA ") + name;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  std::string out = "<none>";
  if (st && sqlite3_step(st) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  return out;
}

// XDG_DATA_HOME is used only when it is an absolute path. Relative, empty, unset and "~"-prefixed
// values all fall back to HOME/.local/share.
TEST(DataFolder, FollowsTheXdgRules) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/data/xdg", "/home/u", "/data/xdg/com.glimmerdash.app"},
      {"relative/xdg", "/home/u", "/home/u/.local/share/com.glimmerdash.app"},
      {"", "/home/u", "/home/u/.local/share/com.glimmerdash.app"},
      {nullptr, "/home/u", "/home/u/.local/share/com.glimmerdash.app"},
      {"~/x", "/home/u", "/home/u/.local/share/com.glimmerdash.app"},
  };
  for (const auto& c : cases) {
    auto dir = cache::resolve_app_data_dir(c.xdg, c.home);
    ASSERT_TRUE(dir) << (c.xdg ? c.xdg : "(unset)");
    EXPECT_EQ(dir->string(), c.expected) << (c.xdg ? c.xdg : "(unset)");
  }
  // Without HOME the password database names the home folder.
  auto dir = cache::resolve_app_data_dir(nullptr, nullptr);
  // The real home folder differs per machine, so only the folder name and absoluteness are
  // checked.
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->filename(), "com.glimmerdash.app");
  EXPECT_TRUE(dir->is_absolute());
}

TEST(Open, FirstStartCreatesFolderAndFileOwnerOnly) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "share" / "com.glimmerdash.app";
  LogRecorder logs;
  auto db = cache::open(FolderHandle(dir));
  ASSERT_TRUE(db) << db.error().debug();

  const fs::path file = dir / "glimmerdash.db";
  ASSERT_TRUE(fs::exists(file));
  // The folder must be exactly 0700 and the file 0600. The -wal and -shm files are checked only if
  // they exist at this point.
  EXPECT_EQ(mode_of(dir), perms::owner_all);
  EXPECT_EQ(mode_of(file), perms::owner_read | perms::owner_write);
  for (const char* side : {"-wal", "-shm"}) {
    fs::path p = file.string() + side;
    if (fs::exists(p)) {
      EXPECT_EQ(mode_of(p), perms::owner_read | perms::owner_write) << side;
    }
  }
  // Only the data folder itself is restricted, not its parents.
  EXPECT_NE(mode_of(tmp.path() / "share"), perms::owner_all);

  // Version 4 matches the four migrations logged below.
  EXPECT_EQ(pragma(db->get(), "user_version"), "4");
  EXPECT_EQ(pragma(db->get(), "journal_mode"), "wal");
  EXPECT_EQ(pragma(db->get(), "synchronous"), "1");  // NORMAL
  EXPECT_EQ(pragma(db->get(), "foreign_keys"), "1");
  // The busy timeout is 5000 milliseconds.
  EXPECT_EQ(pragma(db->get(), "busy_timeout"), "5000");

  // Migrations are logged in order v1 to v4, and the ready line comes last.
  EXPECT_EQ(logs.messages(log::Level::Info),
            (std::vector<std::string>{"applied cache migration v1", "applied cache migration v2",
                                      "applied cache migration v3", "applied cache migration v4",
                                      "local cache ready at " + file.string()}));
  EXPECT_TRUE(logs.messages(log::Level::Warn).empty());
}

// The first open creates the file. The folder is then loosened to 0755 and the file to 0644, and
// the second open must restore 0700 and 0600 while logging only the ready line.
TEST(Open, LaterStartAppliesNothingAndTightensLoosePermissions) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "app";
  ASSERT_TRUE(cache::open(dir));
  const fs::path file = dir / "glimmerdash.db";
  fs::permissions(dir, perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                           perms::others_exec);
  fs::permissions(file, perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);

  LogRecorder logs;
  auto db = cache::open(dir);
  ASSERT_TRUE(db) << db.error().debug();
  EXPECT_EQ(mode_of(dir), perms::owner_all);
  EXPECT_EQ(mode_of(file), perms::owner_read | perms::owner_write);
  EXPECT_EQ(logs.messages(log::Level::Info), (std::vector<std::string>{"local cache ready at " + file.string()}));
}

TEST(Open, UnresolvableFolderIsTheDataFolderError) {
  LogRecorder logs;
  // The resolution failure reaches the log with its reason ("no home"), while the user sees only
  // the generic folder text.
  auto db = cache::open(FolderHandle(std::unexpected(std::string("no home"))));
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind, AppError::Kind::Internal);
  EXPECT_EQ(db.error().message(), kDataFolderText);
  EXPECT_EQ(logs.messages(log::Level::Warn),
            (std::vector<std::string>{"cannot resolve app data directory: no home"}));
}

TEST(Open, UncreatableFolderIsTheDataFolderError) {
  TempDir tmp;
  const fs::path blocker = tmp.path() / "file";
  // A regular file stands where a parent folder should be, so creating blocker/app fails.
  std::ofstream(blocker) << "x";
  LogRecorder logs;
  auto db = cache::open(blocker / "app");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind, AppError::Kind::Internal);
  EXPECT_EQ(db.error().message(), kDataFolderText);
  auto warns = logs.messages(log::Level::Warn);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_TRUE(warns[0].starts_with("cannot create app data directory " + (blocker / "app").string() + ": "))
      << warns[0];
}

// Unlike the folder errors, this message names the file path. It is still Internal, and nothing is
// logged at warn level.
TEST(Open, FileThatCannotBeOpenedNamesItsPath) {
  TempDir tmp;
  // A folder where the database file should be.
  fs::create_directories(tmp.path() / "glimmerdash.db");
  LogRecorder logs;
  auto db = cache::open(tmp.path());
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind, AppError::Kind::Internal);
  EXPECT_TRUE(db.error().message().starts_with("cannot open local cache at " +
                                               (tmp.path() / "glimmerdash.db").string() + ": "))
      << db.error().message();
  EXPECT_TRUE(logs.messages(log::Level::Warn).empty());
}

TEST(Open, FileThatIsNotADatabaseIsADatabaseError) {
  TempDir tmp;
  // 4096 bytes of 'x' lack a database header, so the failure is of kind Database rather than the
  // Internal kind seen when opening fails.
  std::ofstream(tmp.path() / "glimmerdash.db") << std::string(4096, 'x');
  auto db = cache::open(tmp.path());
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind, AppError::Kind::Database);
}

TEST(RestrictToOwner, MissingPathIsSilentAndRefusalWarns) {
  LogRecorder logs;
  TempDir tmp;
  // A path that does not exist is skipped without any log line.
  cache::restrict_to_owner(tmp.path() / "absent-wal", perms::owner_read | perms::owner_write);
  EXPECT_TRUE(logs.lines().empty());

  // The kernel refuses mode changes of its process files, even for root.
  cache::restrict_to_owner("/proc/self/status", perms::owner_read | perms::owner_write);
  auto warns = logs.messages(log::Level::Warn);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_TRUE(warns[0].starts_with("could not restrict /proc/self/status to its owner ("));
  EXPECT_TRUE(warns[0].ends_with("); another account on this machine may be able to read it"));
  // Every line, the warning included, carries the cache log target.
  for (const auto& l : logs.lines()) EXPECT_EQ(l.target, "glimmerdash_lib::cache");
}

// The store's own connection with its checkpoints turned off leaves what it
// writes in the log; a checkpointer beside it copies it into the file.
class Checkpoints : public OpenedStore {
 protected:
  // Measures only the main database file, not the -wal file, so writes that stay in the log do not
  // change it.
  std::uintmax_t file_size() const { return std::filesystem::file_size(tmp_.path() / cache::kDatabaseFileName); }
  int autocheckpoint() const {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "PRAGMA wal_autocheckpoint", -1, &st, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(st), SQLITE_ROW);
    int pages = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return pages;
  }
};

// Setting autocheckpoint to 0 stops the store's connection from copying the log into the file
// itself. The final step restores the default so the connection is left as opened.
TEST_F(Checkpoints, ACheckpointerBesideTheStoreCopiesTheLogIntoTheFile) {
  EXPECT_EQ(autocheckpoint(), cache::kDefaultAutocheckpoint);
  ASSERT_TRUE(cache::set_autocheckpoint(db, 0));
  EXPECT_EQ(autocheckpoint(), 0);
  auto checkpointer = cache::Checkpointer::beside(db);
  ASSERT_TRUE(checkpointer);
  const auto before = file_size();
  for (int i = 0; i < 300; ++i)  // well past the library's own 1,000 pages of log
    ASSERT_TRUE(cache::insert_site(db, {Provider::Clicky, "id-" + std::to_string(i), std::string(4000, 'n'),
                                        "x.example", "cred-1", false}));
  EXPECT_EQ(file_size(), before) << "nothing reaches the file while its own checkpoints are off";
  checkpointer->run();
  // The 300 names of 4000 bytes each add 1,200,000 bytes, so the file must grow by more than that
  // once the checkpointer copies the log.
  EXPECT_GT(file_size(), before + 300 * 4000);
  ASSERT_TRUE(cache::set_autocheckpoint(db, cache::kDefaultAutocheckpoint));
  EXPECT_EQ(autocheckpoint(), cache::kDefaultAutocheckpoint);
}

// An in-memory database has no file beside it, so Checkpointer::beside returns nothing.
TEST(CheckpointsInMemory, AStoreWithoutAFileHasNoCheckpointer) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  cache::Connection db(raw);
  EXPECT_FALSE(cache::Checkpointer::beside(db.get()));
}

// A version-4 UUID has 36 characters with hyphens at positions 8, 13, 18 and 23, and lowercase hex
// everywhere else.
TEST(Uuid, IsVersionFourLowerCaseHyphenated) {
  auto a = cache::new_uuid_v4();
  auto b = cache::new_uuid_v4();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 36u);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(a[i], '-');
    } else {
      EXPECT_TRUE((a[i] >= '0' && a[i] <= '9') || (a[i] >= 'a' && a[i] <= 'f')) << a;
    }
  }
  // Position 14 holds the version digit, and position 19 holds the variant, which must be one of
  // 8, 9, a or b.
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
}

}  // namespace
}  // namespace glimmerdash::testing
