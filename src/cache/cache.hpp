#pragma once
// The local store: the SQLite file in the per-user data folder, its schema and
// migrations, and one function per question or change the program asks of it.
//
// Every query takes the open connection first; the caller holds the
// application state's connection lock for the call. No function here opens a
// transaction (callers that need several statements to be atomic wrap them in
// cache::Transaction) and no query logs a failure: SQLite failures are
// AppError::Database, JSON failures AppError::Serialization.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "cache/sql.hpp"
#include "error/error.hpp"
#include "models/models.hpp"
#include "models/settings.hpp"

namespace glimmerdash {
class AppHandle;
}

namespace glimmerdash::cache {

inline constexpr std::string_view kAppId = "com.glimmerdash.app";
inline constexpr std::string_view kDatabaseFileName = "glimmerdash.db";

// ---- File and connection ---------------------------------------------------

struct ConnectionCloser {
  void operator()(sqlite3* db) const noexcept;
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

// The per-user data folder of the application id by the XDG rules:
// $XDG_DATA_HOME/com.glimmerdash.app when XDG_DATA_HOME holds an absolute path,
// else <home>/.local/share/com.glimmerdash.app. `home` falls back to the
// password database when empty or missing. Error text when no home is known.
std::expected<std::filesystem::path, std::string> resolve_app_data_dir(const char* xdg_data_home,
                                                                      const char* home);
// The same from the process environment (what the desktop handle answers).
std::expected<std::filesystem::path, std::string> default_app_data_dir();

// Opens (creating when missing) glimmerdash.db in the handle's data folder,
// restricts folder and files to the owner, sets WAL, foreign keys and the busy
// time-out, and migrates to the current schema.
AppResult<Connection> open(const AppHandle& handle);
// The same in a given data folder (tests, and the handle overload underneath).
AppResult<Connection> open(const std::filesystem::path& data_dir);

// A second connection to the store's file that copies the write-ahead log
// back into the file. While a refresh pass runs, the store's own connection
// leaves checkpoints to it: a checkpoint syncs the file, and inside a commit
// it made the window's commands wait for the store lock for tens of
// milliseconds. Every call but `beside` runs without the store lock.
class Checkpointer {
 public:
  // Opens a connection to `db`'s file; nullopt (logged) for a store without
  // one, or when it cannot be opened: `db` then keeps checkpointing itself.
  static std::optional<Checkpointer> beside(sqlite3* db);
  // A passive checkpoint: copies what it can without waiting for anyone.
  void run() noexcept;

 private:
  explicit Checkpointer(Connection db) : db_(std::move(db)) {}
  Connection db_;
};

// `PRAGMA wal_autocheckpoint` of this connection: 0 leaves checkpoints to a
// Checkpointer, kDefaultAutocheckpoint is the library's own setting.
inline constexpr int kDefaultAutocheckpoint = 1000;
AppResult<void> set_autocheckpoint(sqlite3* db, int pages);

// Sets the library's process-wide memory options; true when they took. It
// must run before the library's first use in the process (open calls it, the
// program calls it first thing), and does nothing after that first call.
bool tune_library();

// Sets the permission bits of an existing path; a missing path is skipped
// silently, a refused change is logged as a warning. Never fails.
void restrict_to_owner(const std::filesystem::path& path, std::filesystem::perms mode);

namespace schema {
inline constexpr std::uint32_t kCurrentVersion = 4;
// Brings the file to kCurrentVersion, one committed transaction per step.
// A newer file is refused (Internal) and left untouched.
AppResult<void> migrate(sqlite3* db);
}  // namespace schema

// A new version-4 UUID, hyphenated lower-case text (OS random source).
std::string new_uuid_v4();

// ---- Sites -------------------------------------------------------------------

struct NewSiteInput {
  Provider provider = Provider::Clicky;
  std::string provider_site_id;
  std::string name;
  std::string domain;
  models::CredentialRef credentials;
  bool is_favorite = false;
};

// Every field optional: absent keeps the stored value.
struct SitePatch {
  std::optional<std::string> name;
  std::optional<std::string> domain;
  std::optional<models::CredentialRef> credentials;
  std::optional<bool> is_favorite;
};

// Converts the current row of a statement that selects the site columns by
// name (id, provider, provider_site_id, name, domain, credential_ref,
// is_favorite, last_fetched). An unknown provider id is a Database error.
AppResult<AnalyticsSite> site_from_row(const Statement& row);

// Starred first, then by name ignoring ASCII case.
AppResult<std::vector<AnalyticsSite>> list_sites(sqlite3* db);
// NotFound("site", id) when there is no row.
AppResult<AnalyticsSite> get_site(sqlite3* db, std::string_view id);
// A constraint violation is InvalidInput "this site is already added for that provider".
AppResult<AnalyticsSite> insert_site(sqlite3* db, const NewSiteInput& input);
AppResult<AnalyticsSite> update_site(sqlite3* db, std::string_view id, const SitePatch& patch);
// An id without a row changes nothing and is no error.
AppResult<void> touch_last_fetched(sqlite3* db, std::string_view id, std::string_view fetched_at);
AppResult<std::uint32_t> count_sites_using_credential(sqlite3* db, std::string_view ref);

// ---- Snapshots ---------------------------------------------------------------

// Number of custom-period snapshots kept per site.
inline constexpr int kCustomSnapshotsKept = 12;

AppResult<std::optional<AnalyticsSnapshot>> get_snapshot(sqlite3* db, std::string_view site_id,
                                                         const DateRange& range, SnapshotDetail detail);
// The newest of either detail.
AppResult<std::optional<AnalyticsSnapshot>> get_latest_snapshot(sqlite3* db, std::string_view site_id,
                                                                const DateRange& range);
// The same, shared: the decoded snapshot of an unchanged row is kept in
// memory and handed out again (the overview reads the same rows each time).
AppResult<std::shared_ptr<const AnalyticsSnapshot>> get_latest_snapshot_shared(sqlite3* db, std::string_view site_id,
                                                                               const DateRange& range);
// A snapshot in its stored form, made without the store: encoding takes longer
// than storing, and the store lock need not be held for it.
struct EncodedSnapshot {
  std::string site_id;
  DateRange date_range;
  SnapshotDetail detail = SnapshotDetail::Overview;
  std::string fetched_at;
  std::string payload;
  // What reading `payload` back gives (null when that is not known without
  // reading it): stored, it is what the newest-snapshot reads hand out for
  // that text instead of decoding it again.
  std::shared_ptr<const AnalyticsSnapshot> read_back;
};
// Serialization when the snapshot has no JSON form (text that is not UTF-8).
AppResult<EncodedSnapshot> encode_snapshot(AnalyticsSnapshot snapshot);

// Upsert by (site, period, detail); for a custom period the site's custom rows
// are then pruned to the newest twelve (a pruning failure is returned after the
// snapshot itself was stored).
AppResult<void> put_snapshot(sqlite3* db, const AnalyticsSnapshot& snapshot);
AppResult<void> put_snapshot(sqlite3* db, const EncodedSnapshot& snapshot);

// ---- Settings ----------------------------------------------------------------

inline constexpr std::string_view kSettingsKey = "app_settings";
// The defaults when no row exists (nothing is written).
AppResult<AppSettings> load_settings(sqlite3* db);
AppResult<void> save_settings(sqlite3* db, const AppSettings& settings);

// ---- Logins (plain rows) -------------------------------------------------------

// Oldest first; one unknown provider id fails the whole listing (InvalidInput).
AppResult<std::vector<models::CredentialSummary>> list_credentials(sqlite3* db);
AppResult<models::CredentialSummary> insert_credential(sqlite3* db, std::string_view ref, Provider provider,
                                                       std::string_view label);
// Its encrypted secret goes with it; a ref without a row is no error.
AppResult<void> delete_credential(sqlite3* db, std::string_view ref);
// NotFound("credential", ref) when there is no row.
AppResult<Provider> get_credential_provider(sqlite3* db, std::string_view ref);

// ---- Notification history ------------------------------------------------------

struct ObservationRow {
  std::string observed_at;
  std::uint64_t visitors_today = 0;
  bool operator==(const ObservationRow&) const = default;
};

AppResult<std::optional<std::string>> last_notified_at(sqlite3* db, std::string_view site_id,
                                                       std::string_view kind);
// At or after `since`, oldest first.
AppResult<std::vector<ObservationRow>> observations_since(sqlite3* db, std::string_view site_id,
                                                          std::string_view since);
// Inside the closed interval [start, end], oldest first.
AppResult<std::vector<ObservationRow>> observations_between(sqlite3* db, std::string_view site_id,
                                                            std::string_view start, std::string_view end);

}  // namespace glimmerdash::cache
