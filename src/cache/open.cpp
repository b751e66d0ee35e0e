#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <system_error>

#include "cache/cache.hpp"
#include "log/log.hpp"
#include "state/handle.hpp"

namespace glimmerdash::cache {
namespace {

constexpr std::string_view kTarget = "glimmerdash_lib::cache";

std::string data_folder_text() {
  return with_support("Glimmerdash could not open its data folder. Restart the app, and write to ");
}

std::optional<std::string> home_from_passwd() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* result = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) != 0 || !result || !result->pw_dir ||
      !*result->pw_dir) {
    return std::nullopt;
  }
  return std::string(result->pw_dir);
}

}  // namespace

bool tune_library() {
  // Without an initial bulk, a connection's page cache takes its pages one at
  // a time. The bulk (20 pages, some 90 KB) is taken again for every
  // temporary b-tree, and the newest-snapshot read sorts in one: a pass over
  // 2,000 sites spent more in those allocations and their fresh pages than in
  // decoding the snapshots it read. Only possible before the library starts;
  // later it is refused and the library keeps its defaults.
  static const bool tuned = sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0) == SQLITE_OK;
  return tuned;
}

std::optional<Checkpointer> Checkpointer::beside(sqlite3* db) {
  const char* file = sqlite3_db_filename(db, "main");
  if (!file || !*file) return std::nullopt;  // a store in memory or a temporary one
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(file, &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection own(raw);
  if (rc != SQLITE_OK) {
    log::warn(kTarget, std::string("store checkpoints stay in its commits: ") +
                           (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    return std::nullopt;
  }
  // A connection finds the log when it first reads the file; before that a
  // checkpoint on it does nothing.
  if (auto r = exec(own.get(), "SELECT count(*) FROM sqlite_schema"); !r) {
    log::warn(kTarget, "store checkpoints stay in its commits: " + r.error().message());
    return std::nullopt;
  }
  return Checkpointer(std::move(own));
}

void Checkpointer::run() noexcept {
  int rc = sqlite3_wal_checkpoint_v2(db_.get(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  if (rc != SQLITE_OK && rc != SQLITE_BUSY)
    log::warn(kTarget, std::string("store checkpoint failed: ") + sqlite3_errmsg(db_.get()));
}

AppResult<void> set_autocheckpoint(sqlite3* db, int pages) {
  const std::string sql = "PRAGMA wal_autocheckpoint = " + std::to_string(pages);
  return exec(db, sql.c_str());
}

void ConnectionCloser::operator()(sqlite3* db) const noexcept {
  if (!db) return;
  release_kept_statements(db);
  sqlite3_close_v2(db);
}

std::expected<std::filesystem::path, std::string> resolve_app_data_dir(const char* xdg_data_home,
                                                                      const char* home) {
  std::filesystem::path base;
  if (xdg_data_home && *xdg_data_home && std::filesystem::path(xdg_data_home).is_absolute()) {
    base = xdg_data_home;
  } else {
    std::optional<std::string> h;
    if (home && *home) {
      h = home;
    } else {
      h = home_from_passwd();
    }
    if (!h) return std::unexpected(std::string("the home folder of the current user is unknown"));
    base = std::filesystem::path(*h) / ".local" / "share";
  }
  return base / kAppId;
}

std::expected<std::filesystem::path, std::string> default_app_data_dir() {
  return resolve_app_data_dir(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

void restrict_to_owner(const std::filesystem::path& path, std::filesystem::perms mode) {
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  if (ec) return;  // missing (a side file not made yet): nothing to restrict
  std::filesystem::permissions(path, mode, std::filesystem::perm_options::replace, ec);
  if (ec) {
    log::warn(kTarget, "could not restrict " + path.string() + " to its owner (" + ec.message() +
                           "); another account on this machine may be able to read it");
  }
}

AppResult<Connection> open(const AppHandle& handle) {
  auto dir = handle.app_data_dir();
  if (!dir) {
    log::warn(kTarget, "cannot resolve app data directory: " + dir.error());
    return std::unexpected(AppError::internal(data_folder_text()));
  }
  return open(*dir);
}

AppResult<Connection> open(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) {
    log::warn(kTarget, "cannot create app data directory " + data_dir.string() + ": " + ec.message());
    return std::unexpected(AppError::internal(data_folder_text()));
  }
  restrict_to_owner(data_dir, std::filesystem::perms::owner_all);

  const std::filesystem::path file = data_dir / kDatabaseFileName;
  const std::string& native = file.native();
  if (native.find('\0') != std::string::npos) {
    return std::unexpected(
        AppError::internal("cannot open local cache at " + file.string() + ": the path holds a NUL byte"));
  }
  (void)tune_library();
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(native.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  Connection db(raw);
  if (rc != SQLITE_OK) {
    std::string why = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return std::unexpected(AppError::internal("cannot open local cache at " + file.string() + ": " + why));
  }
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), 5000);

  {
    auto st = Statement::prepare(db.get(), "PRAGMA journal_mode = WAL");
    if (!st) return std::unexpected(st.error());
    if (auto r = st->run(); !r) return std::unexpected(r.error());
  }
  if (auto r = exec(db.get(), "PRAGMA foreign_keys = ON"); !r) return std::unexpected(r.error());
  // In WAL mode this keeps the file consistent through any crash and syncs at
  // checkpoints instead of at every commit; a refresh pass commits each stored
  // period on its own, and a sync per commit made a pass over 2,000 sites hold
  // the store for seconds. A power failure can lose the last commits only.
  if (auto r = exec(db.get(), "PRAGMA synchronous = NORMAL"); !r) return std::unexpected(r.error());

  const auto owner_rw = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  restrict_to_owner(file, owner_rw);
  restrict_to_owner(native + "-wal", owner_rw);
  restrict_to_owner(native + "-shm", owner_rw);

  if (auto r = schema::migrate(db.get()); !r) return std::unexpected(r.error());

  log::info(kTarget, "local cache ready at " + file.string());
  return db;
}

}  // namespace glimmerdash::cache
