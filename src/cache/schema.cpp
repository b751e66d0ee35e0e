// The schema and the steps that bring an older file up to it. Step n brings
// the file to version n; each step and its version bump commit together.
#include <limits>

#include "cache/cache.hpp"
#include "log/log.hpp"

namespace glimmerdash::cache::schema {
namespace {

// Log target under which each applied step and any refusal of a newer file are reported.
constexpr std::string_view kTarget = "glimmerdash_lib::cache::schema";

// Version 1 creates the base tables. A site is unique per provider and provider_site_id. A
// snapshot is keyed by site and date range and is declared to cascade on the site's deletion.
constexpr const char* kStep1 = R"sql(
CREATE TABLE sites (
    id TEXT PRIMARY KEY,
    provider TEXT NOT NULL,
    provider_site_id TEXT NOT NULL,
    name TEXT NOT NULL,
    domain TEXT NOT NULL,
    credential_ref TEXT NOT NULL,
    is_favorite INTEGER NOT NULL DEFAULT 0,
    last_fetched TEXT,
    created_at TEXT NOT NULL,
    UNIQUE (provider, provider_site_id)
);
CREATE TABLE snapshots (
    site_id TEXT NOT NULL REFERENCES sites (id) ON DELETE CASCADE,
    date_range TEXT NOT NULL,
    fetched_at TEXT NOT NULL,
    payload TEXT NOT NULL,
    PRIMARY KEY (site_id, date_range)
);
CREATE TABLE credentials (
    credential_ref TEXT PRIMARY KEY,
    provider TEXT NOT NULL,
    label TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE TABLE settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)sql";

// Snapshots gain their detail; everything cached before details existed was a
// full fetch. A payload that is not JSON at all could never be read back, and
// json_set would fail the whole step on it, leaving the program unable to
// start; such rows are dropped instead of copied.
constexpr const char* kStep2 = R"sql(
CREATE TABLE snapshots_v2 (
    site_id TEXT NOT NULL REFERENCES sites (id) ON DELETE CASCADE,
    date_range TEXT NOT NULL,
    detail TEXT NOT NULL,
    fetched_at TEXT NOT NULL,
    payload TEXT NOT NULL,
    PRIMARY KEY (site_id, date_range, detail)
);
INSERT INTO snapshots_v2 (site_id, date_range, detail, fetched_at, payload)
    SELECT site_id, date_range, 'full', fetched_at, json_set(payload, '$.detail', 'full')
    FROM snapshots
    WHERE json_valid(payload);
DROP TABLE snapshots;
ALTER TABLE snapshots_v2 RENAME TO snapshots;
)sql";

// Version 3 stores one envelope blob per credential_ref, declared to cascade from credentials.
constexpr const char* kStep3 = R"sql(
CREATE TABLE credential_secrets (
    credential_ref TEXT PRIMARY KEY REFERENCES credentials (credential_ref) ON DELETE CASCADE,
    envelope BLOB NOT NULL
);
)sql";

// Version 4 stores observed visitor counts per site and time, and the time each kind last fired
// per site. notification_state declares no foreign key to sites.
constexpr const char* kStep4 = R"sql(
CREATE TABLE notification_observations (
    site_id TEXT NOT NULL REFERENCES sites (id) ON DELETE CASCADE,
    observed_at TEXT NOT NULL,
    visitors_today INTEGER NOT NULL,
    PRIMARY KEY (site_id, observed_at)
);
CREATE TABLE notification_state (
    site_id TEXT NOT NULL,
    kind TEXT NOT NULL,
    last_fired_at TEXT NOT NULL,
    PRIMARY KEY (site_id, kind)
);
)sql";

// Step n is kSteps[n - 1], as apply_step reads it. The array is sized by kCurrentVersion, so
// listing more steps than that does not compile.
constexpr const char* kSteps[kCurrentVersion] = {kStep1, kStep2, kStep3, kStep4};

// A new SQLite database reports user_version 0, so every step runs on it.
AppResult<std::uint32_t> read_version(sqlite3* db) {
  auto st = Statement::prepare(db, "PRAGMA user_version");
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(AppError::database("PRAGMA user_version returned no row"));
  auto v = st->integer(0);
  if (!v) return std::unexpected(v.error());
  // SQLite keeps user_version as a signed 32-bit value. A stored -1 fails here instead of wrapping
  // to 4294967295 and reading as a newer version.
  if (*v < 0 || *v > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
    return std::unexpected(
        AppError::database("schema version " + std::to_string(*v) + " does not fit an unsigned 32-bit number"));
  }
  return static_cast<std::uint32_t>(*v);
}

// The step and its version bump share one transaction. If the step fails, the file stays at n - 1
// and the next start retries step n. n must lie in 1..kCurrentVersion.
AppResult<void> apply_step(sqlite3* db, std::uint32_t n) {
  if (auto r = exec(db, "BEGIN DEFERRED"); !r) return r;
  // Every failure after BEGIN passes through this, so no transaction is left open on the
  // connection.
  auto fail = [db](AppError e) -> AppResult<void> {
    rollback_if_open(db);
    return std::unexpected(std::move(e));
  };
  if (auto r = exec(db, kSteps[n - 1]); !r) return fail(r.error());
  // The bump is written before COMMIT, in the same transaction. Writing it afterwards could leave
  // a step committed but unrecorded, and the CREATE TABLE would fail when the step ran again.
  const std::string bump = "PRAGMA user_version = " + std::to_string(n);
  if (auto r = exec(db, bump.c_str()); !r) return fail(r.error());
  if (auto r = exec(db, "COMMIT"); !r) return fail(r.error());
  log::info(kTarget, "applied cache migration v" + std::to_string(n));
  return {};
}

}  // namespace

// Runs each missing step in order, committing each one separately. Example: a file at version 2
// with kCurrentVersion 4 runs step 3, then step 4. If step 4 fails, it returns with the file at 3.
// A current file runs nothing.
AppResult<void> migrate(sqlite3* db) {
  auto version = read_version(db);
  if (!version) return std::unexpected(version.error());
  // A file written by a newer build is refused rather than read with this build's schema.
  if (*version > kCurrentVersion) {
    log::warn(kTarget, "local cache is at schema version " + std::to_string(*version) + ", newer than this build's " +
                           std::to_string(kCurrentVersion));
    return std::unexpected(AppError::internal(
        "This copy of Glimmerdash is older than the data it saved. Update Glimmerdash to the latest version, "
        "then open it again."));
  }
  for (std::uint32_t n = *version + 1; n <= kCurrentVersion; ++n) {
    if (auto r = apply_step(db, n); !r) return r;
  }
  return {};
}

}  // namespace glimmerdash::cache::schema
