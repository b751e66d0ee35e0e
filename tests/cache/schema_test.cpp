// Migrations from every older schema version, built here by hand with rows in
// them, and the refusal of newer or broken files.
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "cache/cache.hpp"
#include "cache/store_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace glimmerdash::testing {
namespace {

namespace fs = std::filesystem;

// The schema as each earlier release left it, written out independently of
// the migration code.
const char* kV1 = R"(
CREATE TABLE sites (id TEXT PRIMARY KEY, provider TEXT NOT NULL, provider_site_id TEXT NOT NULL,
  name TEXT NOT NULL, domain TEXT NOT NULL, credential_ref TEXT NOT NULL,
  is_favorite INTEGER NOT NULL DEFAULT 0, last_fetched TEXT, created_at TEXT NOT NULL,
  UNIQUE (provider, provider_site_id));
CREATE TABLE snapshots (site_id TEXT NOT NULL REFERENCES sites (id) ON DELETE CASCADE,
  date_range TEXT NOT NULL, fetched_at TEXT NOT NULL, payload TEXT NOT NULL,
  PRIMARY KEY (site_id, date_range));
CREATE TABLE credentials (credential_ref TEXT PRIMARY KEY, provider TEXT NOT NULL,
  label TEXT NOT NULL, created_at TEXT NOT NULL);
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT INTO sites VALUES ('s1', 'clicky', '101', 'Alpha', 'alpha.example', 'c1', 1,
  '2024-05-01T10:00:00+00:00', '2024-04-01T09:00:00+00:00');
INSERT INTO credentials VALUES ('c1', 'clicky', 'Clicky', '2024-04-01T09:00:00+00:00');
INSERT INTO settings VALUES ('app_settings', '{"theme":"dark","refreshIntervalSecs":60,"launchAtLogin":false,"notificationsEnabled":true,"crashReporting":false,"onboardingComplete":true}');
)";

// Rebuilds snapshots with detail in its key. Dropping the old table discards its rows, so a
// version-2 file keeps only rows added afterwards.
const char* kV2Snapshots = R"(
CREATE TABLE snapshots_v2 (site_id TEXT NOT NULL REFERENCES sites (id) ON DELETE CASCADE,
  date_range TEXT NOT NULL, detail TEXT NOT NULL, fetched_at TEXT NOT NULL, payload TEXT NOT NULL,
  PRIMARY KEY (site_id, date_range, detail));
DROP TABLE snapshots;
ALTER TABLE snapshots_v2 RENAME TO snapshots;
)";

// Adds login secrets that cascade from credentials, with one envelope for c1.
const char* kV3 = R"(
CREATE TABLE credential_secrets (credential_ref TEXT PRIMARY KEY
  REFERENCES credentials (credential_ref) ON DELETE CASCADE, envelope BLOB NOT NULL);
INSERT INTO credential_secrets VALUES ('c1', x'0102030405');
)";

// detail_member is spliced right after the closing quote of dateRange: "" leaves out detail, as
// version-1 rows did, while ,"detail":"overview" adds it.
std::string payload(const std::string& range, const char* detail_member) {
  return std::string(R"({"siteId":"s1","fetchedAt":"2024-05-01T10:00:00+00:00","dateRange":")") + range +
         "\"" + detail_member +
         R"(,"metrics":{"visitors":5,"pageviews":9,"bounceRate":40.5,"avgDuration":61.25,"visitorsOnline":3},)"
         R"("topPages":[{"name":"/","value":4,"percentage":80.0}],"topSources":[],"topCountries":[],)"
         R"("topBrowsers":[],"visitorsTimeseries":[{"date":"2024-05-01","visitors":5,"pageviews":9}]})";
}

// A file at the given version, with rows of that version's shape.
void build_file(const fs::path& file, int version) {
  // Version 0 returns before any table or user_version is written.
  RawDb raw(file);
  if (version == 0) return;
  raw.exec(kV1);
  // One readable row and one non-JSON row; the step to version 2 drops both.
  raw.exec("INSERT INTO snapshots VALUES ('s1', 'today', '2024-05-01T10:00:00+00:00', '" + payload("today", "") +
           "')");
  raw.exec("INSERT INTO snapshots VALUES ('s1', '7d', '2024-05-01T10:00:00+00:00', 'not json at all')");
  if (version >= 2) {
    raw.exec(kV2Snapshots);
    raw.exec("INSERT INTO snapshots VALUES ('s1', 'yesterday', 'overview', '2024-05-01T10:00:00+00:00', '" +
             payload("yesterday", R"(,"detail":"overview")") + "')");
  }
  if (version >= 3) raw.exec(kV3);
  // The version is written last, once the file has that version's shape.
  raw.exec("PRAGMA user_version = " + std::to_string(version));
}

// Every table's columns (name, type, not null, default, key position) and the
// indexes, in a comparable text.
std::string schema_shape(const fs::path& file) {
  RawDb raw(file);
  std::string out;
  // Tables in name order, so two files with the same schema give the same text.
  for (const auto& table : raw.column("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    out += table + ":";
    for (const auto& col : raw.column("SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || "
                                      "ifnull(dflt_value, '-') || ' ' || pk FROM pragma_table_info('" +
                                      table + "')")) {
      out += " [" + col + "]";
    }
    for (const auto& fk : raw.column("SELECT \"table\" || '.' || \"to\" || ' ' || on_delete FROM "
                                     "pragma_foreign_key_list('" + table + "')")) {
      out += " fk(" + fk + ")";
    }
    out += "\n";
  }
  // sql is NULL only for indexes that SQLite makes for a primary key or UNIQUE, so each line ends
  // in 1 for those and 0 for an index created with its own CREATE INDEX.
  for (const auto& idx : raw.column("SELECT tbl_name || ' ' || (sql IS NULL) FROM sqlite_master WHERE type = "
                                    "'index' ORDER BY tbl_name, name")) {
    out += "index " + idx + "\n";
  }
  return out;
}

// The whole file as raw bytes, so any write to it shows up as a difference.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Migrate, EveryOlderVersionEndsAtTheCurrentSchemaWithItsRows) {
  TempDir fresh_dir;
  ASSERT_TRUE(cache::open(fresh_dir.path()));
  // A freshly opened store gives the reference shape that each upgraded file must match.
  const std::string current = schema_shape(fresh_dir.path() / "glimmerdash.db");
  // Only implied indexes (primary keys, the one UNIQUE): none with SQL of its own.
  EXPECT_EQ(current.find(" 0\n"), std::string::npos) << current;

  for (int from = 0; from <= 3; ++from) {
    SCOPED_TRACE("from version " + std::to_string(from));
    TempDir tmp;
    const fs::path file = tmp.path() / "glimmerdash.db";
    build_file(file, from);
    LogRecorder logs;
    auto db = cache::open(tmp.path());
    ASSERT_TRUE(db) << db.error().debug();

    std::vector<std::string> expected;
    // One log line per step above the start version, so a file at version 2 logs v3 and v4, then
    // the ready line.
    for (int n = from + 1; n <= 4; ++n) expected.push_back("applied cache migration v" + std::to_string(n));
    expected.push_back("local cache ready at " + file.string());
    EXPECT_EQ(logs.messages(log::Level::Info), expected);
    for (const auto& l : logs.lines()) {
      if (l.message.starts_with("applied")) {
        EXPECT_EQ(l.target, "glimmerdash_lib::cache::schema");
      }
    }

    // Releases the store's handle before the file is inspected raw.
    db->reset();
    EXPECT_EQ(schema_shape(file), current);
    RawDb raw(file);
    EXPECT_EQ(raw.scalar("PRAGMA user_version"), "4");
    // A version-0 file has no rows to check.
    if (from == 0) continue;
    EXPECT_EQ(raw.scalar("SELECT name FROM sites WHERE id = 's1'"), "Alpha");
    EXPECT_EQ(raw.scalar("SELECT label FROM credentials"), "Clicky");
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM settings"), "1");
    if (from >= 3) {
      EXPECT_EQ(raw.scalar("SELECT hex(envelope) FROM credential_secrets"), "0102030405");
    }
    if (from >= 2) {
      EXPECT_EQ(raw.scalar("SELECT detail FROM snapshots WHERE date_range = 'yesterday'"), "overview");
    }
  }
}

TEST(Migrate, OldSnapshotsBecomeFullInKeyAndPayload) {
  TempDir tmp;
  build_file(tmp.path() / "glimmerdash.db", 1);
  auto db = cache::open(tmp.path());
  ASSERT_TRUE(db) << db.error().debug();

  RawDb raw(tmp.path() / "glimmerdash.db");
  // Only today survives: the 7d row was not JSON, and its detail was filled in as full in both the
  // key column and the payload.
  EXPECT_EQ(raw.column("SELECT date_range || ' ' || detail || ' ' || json_extract(payload, '$.detail') FROM "
                       "snapshots ORDER BY date_range"),
            (std::vector<std::string>{"today full full"}));

  auto snap = cache::get_snapshot(db->get(), "s1", DateRange::today(), SnapshotDetail::Full);
  ASSERT_TRUE(snap) << snap.error().debug();
  ASSERT_TRUE(snap->has_value());
  EXPECT_EQ((*snap)->detail, SnapshotDetail::Full);
  EXPECT_EQ((*snap)->metrics.visitors, 5u);
  EXPECT_EQ((*snap)->metrics.visitors_online, std::optional<std::uint32_t>(3));
  ASSERT_EQ((*snap)->top_pages.size(), 1u);
  // Optional fields of the old payload, visitors online and the page percentage, survive the
  // upgrade.
  EXPECT_EQ((*snap)->top_pages[0].percentage, std::optional<double>(80.0));
}

TEST(Migrate, UnreadableOldPayloadDoesNotBlockTheUpgrade) {
  // The 7d row of the version-1 file is not JSON: it could never be read back,
  // and copying it would fail the step on every start.
  TempDir tmp;
  build_file(tmp.path() / "glimmerdash.db", 1);
  auto db = cache::open(tmp.path());
  ASSERT_TRUE(db) << db.error().debug();
  // The old 7d row is gone, so there is no latest snapshot for that period, and the lookup does
  // not fail.
  auto snap = cache::get_latest_snapshot(db->get(), "s1", DateRange::last7());
  ASSERT_TRUE(snap) << snap.error().debug();
  EXPECT_FALSE(snap->has_value());
}

TEST(Migrate, NewerFileIsRefusedAndLeftUntouched) {
  for (int version : {5, 99}) {
    TempDir tmp;
    const fs::path file = tmp.path() / "glimmerdash.db";
    {
      RawDb raw(file);
      // WAL mode and a foreign table set up a file that the refused open must leave exactly as it
      // was.
      raw.exec("PRAGMA journal_mode = WAL; CREATE TABLE future (x); PRAGMA user_version = " +
               std::to_string(version));
    }
    const std::string before = read_bytes(file);
    LogRecorder logs;
    auto db = cache::open(tmp.path());
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind, AppError::Kind::Internal);
    EXPECT_EQ(db.error().message(),
              "This copy of Glimmerdash is older than the data it saved. Update Glimmerdash to the latest "
              "version, then open it again.");
    EXPECT_EQ(logs.messages(log::Level::Warn),
              (std::vector<std::string>{"local cache is at schema version " + std::to_string(version) +
                                        ", newer than this build's 4"}));
    // Not a byte of the main file changed.
    EXPECT_EQ(read_bytes(file), before);
    RawDb raw(file);
    // No current-schema table was created.
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM sqlite_master WHERE name = 'sites'"), "0");
  }
}

TEST(Migrate, NegativeVersionIsADatabaseError) {
  TempDir tmp;
  {
    RawDb raw(tmp.path() / "glimmerdash.db");
    raw.exec("PRAGMA user_version = -1");
  }
  auto db = cache::open(tmp.path());
  ASSERT_FALSE(db);
  // A negative version is a Database error, unlike the Internal error for a newer file.
  EXPECT_EQ(db.error().kind, AppError::Kind::Database);
}

TEST(Migrate, FailedStepRollsBackAndTheNextStartResumes) {
  TempDir tmp;
  const fs::path file = tmp.path() / "glimmerdash.db";
  build_file(file, 2);
  {
    // Step 3 creates this table; finding it already there fails the step.
    RawDb raw(file);
    raw.exec("CREATE TABLE credential_secrets (credential_ref TEXT)");
  }
  LogRecorder logs;
  auto db = cache::open(tmp.path());
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind, AppError::Kind::Database);
  // No step is logged as applied, since the failed step 3 rolled back.
  EXPECT_TRUE(logs.messages(log::Level::Info).empty());
  {
    RawDb raw(file);
    // The version stays at 2, and notification_state was not created either.
    EXPECT_EQ(raw.scalar("PRAGMA user_version"), "2");
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM sqlite_master WHERE name = 'notification_state'"), "0");
    raw.exec("DROP TABLE credential_secrets");
  }
  logs.clear();
  auto again = cache::open(tmp.path());
  ASSERT_TRUE(again) << again.error().debug();
  // With the clashing table dropped, the next open resumes at step 3.
  EXPECT_EQ(logs.messages(log::Level::Info),
            (std::vector<std::string>{"applied cache migration v3", "applied cache migration v4",
                                      "local cache ready at " + file.string()}));
}

TEST(Schema, CascadesFollowTheForeignKeys) {
  TempDir tmp;
  auto db = cache::open(tmp.path());
  ASSERT_TRUE(db);
  sqlite3* c = db->get();
  // Two sites share login c1. Then s1 and the login c1 are deleted.
  ASSERT_TRUE(cache::exec(c, R"(
    INSERT INTO sites VALUES ('s1', 'clicky', '1', 'A', 'a', 'c1', 0, NULL, 't');
    INSERT INTO sites VALUES ('s2', 'clicky', '2', 'B', 'b', 'c1', 0, NULL, 't');
    INSERT INTO snapshots VALUES ('s1', 'today', 'overview', 't', '{}');
    INSERT INTO snapshots VALUES ('s2', 'today', 'overview', 't', '{}');
    INSERT INTO notification_observations VALUES ('s1', 't1', 3);
    INSERT INTO notification_state VALUES ('s1', 'traffic_spike', 't');
    INSERT INTO credentials VALUES ('c1', 'clicky', 'L', 't');
    INSERT INTO credential_secrets VALUES ('c1', x'00');
    DELETE FROM sites WHERE id = 's1';
    DELETE FROM credentials WHERE credential_ref = 'c1';
  )"));
  RawDb raw(tmp.path() / "glimmerdash.db");
  EXPECT_EQ(raw.column("SELECT site_id FROM snapshots"), (std::vector<std::string>{"s2"}));
  // Observations cascade from their site.
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM notification_observations"), "0");
  // The state row of the deleted site remains; it does not cascade.
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM notification_state"), "1");
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM credential_secrets"), "0");
  // Sites keep the ref of the deleted login.
  EXPECT_EQ(raw.scalar("SELECT credential_ref FROM sites"), "c1");
  // A snapshot of a site that does not exist is refused.
  EXPECT_FALSE(cache::exec(c, "INSERT INTO snapshots VALUES ('nope', 'today', 'full', 't', '{}')"));
}

}  // namespace
}  // namespace glimmerdash::testing
