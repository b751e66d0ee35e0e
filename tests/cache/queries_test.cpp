// Every store query on a real, freshly migrated file.
#include <gtest/gtest.h>

#include <functional>

#include "cache/cache.hpp"
#include "cache/store_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace glimmerdash::testing {
namespace {

using models::CredentialSummary;

// Test fixture built on OpenedStore, whose db connection and tmp_ directory it uses. The helpers
// below make sites and snapshots with fixed defaults, so each test spells out only the fields it
// checks.
class Store : public OpenedStore {
 protected:
  // Inserts a site through cache::insert_site. Name "Alpha" gives domain "Alpha.example" and, with
  // no provider_site_id given, "id-Alpha", so sites with different names never clash on the
  // (provider, provider_site_id) pair.
  AnalyticsSite add(const std::string& name, bool favorite = false, Provider provider = Provider::Clicky,
                    const std::string& provider_site_id = "") {
    cache::NewSiteInput in;
    in.provider = provider;
    in.provider_site_id = provider_site_id.empty() ? "id-" + name : provider_site_id;
    in.name = name;
    in.domain = name + ".example";
    in.credentials = "cred-1";
    in.is_favorite = favorite;
    auto s = cache::insert_site(db, in);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function that
    // returns a value; the failure is still recorded with the error's debug text.
    EXPECT_TRUE(s) << s.error().debug();
    // On failure a default site comes back, so the calling test carries on and fails on its own
    // checks.
    return s.value_or(AnalyticsSite{});
  }

  // Builds a snapshot whose pageviews are twice its visitors, so visitors 7 gives 14. One top page
  // has no percentage, so a missing optional value is also carried through each round trip.
  static AnalyticsSnapshot snapshot(const std::string& site, DateRange range, SnapshotDetail detail,
                                    const std::string& fetched_at, std::uint64_t visitors = 1) {
    AnalyticsSnapshot s;
    s.site_id = site;
    s.fetched_at = fetched_at;
    s.date_range = range;
    s.detail = detail;
    s.metrics.visitors = visitors;
    s.metrics.pageviews = visitors * 2;
    s.metrics.bounce_rate = 12.5;
    s.metrics.avg_duration = 33.0;
    s.top_pages = {{"/", 3, 50.0}, {"/about", 1, std::nullopt}};
    s.visitors_timeseries = {{"2024-05-01", 1, 2}};
    return s;
  }

  // Each day value gives its own custom period, from that day of March 2024 to March 28, so a loop
  // over days produces distinct cache keys.
  static DateRange custom(int day) {
    return DateRange::custom({{2024, 3, static_cast<unsigned>(day)}, {2024, 3, 28}});
  }

  // Opens a second, raw connection on the store's file, so a test can read what the store wrote
  // without going through the cache functions.
  std::string scalar(const std::string& sql) {
    RawDb raw(tmp_.path() / "glimmerdash.db");
    return raw.scalar(sql);
  }

};

// Keeps the list order, so ordering checks compare plain name vectors.
std::vector<std::string> names(const std::vector<AnalyticsSite>& sites) {
  std::vector<std::string> out;
  for (const auto& s : sites) out.push_back(s.name);
  return out;
}

// ---- Sites -------------------------------------------------------------------

TEST_F(Store, SitesListStarredFirstThenByNameIgnoringCase) {
  // gamma and zeta are starred and lead in name order; the rest follow by name.
  add("beta");
  add("zeta", true);
  add("Alpha");
  add("gamma", true);
  auto sites = cache::list_sites(db);
  ASSERT_TRUE(sites) << sites.error().debug();
  EXPECT_EQ(names(*sites), (std::vector<std::string>{"gamma", "zeta", "Alpha", "beta"}));
}

TEST_F(Store, InsertedSiteReadsBackWithAFreshIdAndNoFetch) {
  auto s = add("Alpha", true, Provider::Plausible, "alpha.example");
  // Only the length is checked: 36 characters, the length of a hyphenated UUID in text form.
  EXPECT_EQ(s.id.size(), 36u);
  EXPECT_EQ(s.provider, Provider::Plausible);
  EXPECT_EQ(s.provider_site_id, "alpha.example");
  // The domain keeps the name's case, since add appends ".example" to the name as given.
  EXPECT_EQ(s.domain, "Alpha.example");
  EXPECT_EQ(s.credentials, "cred-1");
  EXPECT_TRUE(s.is_favorite);
  EXPECT_EQ(s.last_fetched, std::nullopt);
  auto got = cache::get_site(db, s.id);
  ASSERT_TRUE(got);
  // Reading the site back gives exactly the row insert_site returned.
  EXPECT_EQ(*got, s);
  // created_at is stamped in the store's time-stamp form.
  EXPECT_TRUE(scalar("SELECT created_at FROM sites").ends_with("+00:00"));
}

TEST_F(Store, SameServiceSiteTwiceIsRefusedButAnotherServiceMayHaveIt) {
  add("one", false, Provider::Clicky, "123");
  // Fields in order: provider, provider site id, name, domain, credential ref, favorite. The
  // provider and "123" match the site added just above.
  cache::NewSiteInput again{Provider::Clicky, "123", "two", "two.example", "cred-2", false};
  auto dup = cache::insert_site(db, again);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().kind, AppError::Kind::InvalidInput);
  EXPECT_EQ(dup.error().message(), "this site is already added for that provider");
  // Changing only the provider is enough to be accepted, because uniqueness is on the provider and
  // id pair.
  again.provider = Provider::Umami;
  EXPECT_TRUE(cache::insert_site(db, again));
}

TEST_F(Store, TextsAreBoundNotSpliced) {
  // Spliced into SQL, this text would match every row. Bound as a parameter, it is just an id that
  // no site has.
  const std::string hostile = "x' OR '1'='1";
  add("Alpha");
  auto got = cache::get_site(db, hostile);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, AppError::Kind::NotFound);
  // Quotes, a semicolon and a comment marker in a name are stored and read back verbatim, and the
  // sites table survives.
  auto s = add("it's \"quoted\"; DROP TABLE sites; --");
  auto back = cache::get_site(db, s.id);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, "it's \"quoted\"; DROP TABLE sites; --");
  // The fallback of 99 makes a failed count show up as a mismatch rather than pass as zero.
  EXPECT_EQ(cache::count_sites_using_credential(db, hostile).value_or(99), 0u);
}

// The NotFound error carries the entity name "site" and the id that was asked for.
TEST_F(Store, MissingSiteIsNotFound) {
  auto got = cache::get_site(db, "nope");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, AppError::Kind::NotFound);
  EXPECT_EQ(got.error().entity, "site");
  EXPECT_EQ(got.error().text, "nope");
}

TEST_F(Store, UpdateKeepsWhatThePatchLeavesOut) {
  auto s = add("Alpha");
  // An empty patch changes nothing and returns the row as stored.
  auto same = cache::update_site(db, s.id, {});
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, s);

  cache::SitePatch patch;
  patch.name = "Renamed";
  patch.is_favorite = true;
  auto changed = cache::update_site(db, s.id, patch);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->name, "Renamed");
  EXPECT_TRUE(changed->is_favorite);
  EXPECT_EQ(changed->domain, s.domain);
  EXPECT_EQ(changed->credentials, s.credentials);

  // Setting is_favorite to false clears the flag, while name, which this patch leaves unset, keeps
  // its earlier value "Renamed".
  cache::SitePatch other;
  other.domain = "new.example";
  other.credentials = "cred-9";
  other.is_favorite = false;
  auto again = cache::update_site(db, s.id, other);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->name, "Renamed");
  EXPECT_EQ(again->domain, "new.example");
  EXPECT_EQ(again->credentials, "cred-9");
  EXPECT_FALSE(again->is_favorite);
}

TEST_F(Store, UpdateOfMissingSiteWritesNothing) {
  add("Alpha");
  cache::SitePatch patch;
  patch.name = "X";
  auto r = cache::update_site(db, "nope", patch);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AppError::Kind::NotFound);
  // The existing row was not renamed by the failed update.
  EXPECT_EQ(scalar("SELECT name FROM sites"), "Alpha");
}

TEST_F(Store, TouchStampsOneSiteAndIgnoresUnknownIds) {
  auto a = add("Alpha");
  auto b = add("Beta");
  ASSERT_TRUE(cache::touch_last_fetched(db, a.id, "2024-05-01T10:00:00.123+00:00"));
  // An unknown id still succeeds; it simply matches no row.
  ASSERT_TRUE(cache::touch_last_fetched(db, "nope", "2024-05-01T10:00:00+00:00"));
  // Fractional seconds in the stamp are stored exactly as given.
  EXPECT_EQ(cache::get_site(db, a.id)->last_fetched, std::optional<std::string>("2024-05-01T10:00:00.123+00:00"));
  EXPECT_EQ(cache::get_site(db, b.id)->last_fetched, std::nullopt);
}

TEST_F(Store, CountsSitesOfOneLoginByExactRef) {
  add("a");
  add("b");
  // Its ref differs from "cred-1" only in case, and its provider site id "x" avoids a clash with
  // the sites added by add.
  cache::NewSiteInput other{Provider::Clicky, "x", "c", "c", "CRED-1", false};
  ASSERT_TRUE(cache::insert_site(db, other));
  // Matching is exact, so "CRED-1" is not counted: 2, for the two sites made by add.
  EXPECT_EQ(cache::count_sites_using_credential(db, "cred-1").value_or(0), 2u);
  EXPECT_EQ(cache::count_sites_using_credential(db, "none").value_or(9), 0u);
}

TEST_F(Store, UnknownStoredProviderFailsTheWholeSiteQuery) {
  auto a = add("Alpha");
  // A raw insert skips the provider check. The nine values follow the sites column order: id,
  // provider, provider site id, name, domain, credential ref, favorite, last fetched, created.
  ASSERT_TRUE(cache::exec(db, "INSERT INTO sites VALUES ('bad', 'hotjar', '1', 'B', 'b', 'c', 0, NULL, 't')"));
  auto list = cache::list_sites(db);
  ASSERT_FALSE(list);
  // One unreadable row fails the whole list, with kind Database.
  EXPECT_EQ(list.error().kind, AppError::Kind::Database);
  EXPECT_NE(list.error().text.find("unknown provider 'hotjar'"), std::string::npos) << list.error().text;
  auto one = cache::get_site(db, "bad");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().kind, AppError::Kind::Database);
  // A site whose own row is readable is still returned.
  EXPECT_TRUE(cache::get_site(db, a.id));
}

TEST_F(Store, ColumnOfTheWrongTypeFailsTheRow) {
  // 'yes' goes into the integer favorite column; SQLite keeps it as text, so the row cannot be
  // read as a site.
  ASSERT_TRUE(cache::exec(db, "INSERT INTO sites VALUES ('s', 'clicky', '1', 'n', 'b', 'c', 'yes', NULL, 't')"));
  auto one = cache::get_site(db, "s");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().kind, AppError::Kind::Database);
}

// ---- Snapshots ---------------------------------------------------------------

TEST_F(Store, SnapshotRoundTripsAndMissingOneIsNone) {
  auto site = add("Alpha");
  auto snap = snapshot(site.id, DateRange::today(), SnapshotDetail::Full, "2024-05-01T10:00:00+00:00", 7);
  ASSERT_TRUE(cache::put_snapshot(db, snap));
  // get_snapshot returns an error or an optional snapshot, so the two derefs below first confirm
  // success and then presence.
  auto back = cache::get_snapshot(db, site.id, DateRange::today(), SnapshotDetail::Full);
  ASSERT_TRUE(back) << back.error().debug();
  ASSERT_TRUE(back->has_value());
  EXPECT_EQ(**back, snap);

  // The detail is part of the key, so the same site and range with Overview is absent, not an
  // error.
  auto none = cache::get_snapshot(db, site.id, DateRange::today(), SnapshotDetail::Overview);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto other = cache::get_latest_snapshot(db, site.id, DateRange::yesterday());
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->has_value());
}

// The Overview row is fetched at 10:00:05 and the Full row at 10:00:00, so the one stored first is
// the newer fetch.
TEST_F(Store, BothDetailsAreKeptAndLatestPicksTheNewerFetch) {
  auto site = add("Alpha");
  ASSERT_TRUE(cache::put_snapshot(
      db, snapshot(site.id, DateRange::last7(), SnapshotDetail::Overview, "2024-05-01T10:00:05+00:00", 1)));
  ASSERT_TRUE(cache::put_snapshot(
      db, snapshot(site.id, DateRange::last7(), SnapshotDetail::Full, "2024-05-01T10:00:00+00:00", 2)));
  EXPECT_EQ(scalar("SELECT count(*) FROM snapshots"), "2");
  auto latest = cache::get_latest_snapshot(db, site.id, DateRange::last7());
  ASSERT_TRUE(latest && latest->has_value());
  // The latest snapshot is chosen by fetch time, not by insertion order or detail.
  EXPECT_EQ((*latest)->detail, SnapshotDetail::Overview);

  // A newer full fetch replaces the full row in place and wins.
  ASSERT_TRUE(cache::put_snapshot(
      db, snapshot(site.id, DateRange::last7(), SnapshotDetail::Full, "2024-05-01T11:00:00+00:00", 3)));
  // Still two rows: the (site, range, detail) key already existed, so the row is replaced.
  EXPECT_EQ(scalar("SELECT count(*) FROM snapshots"), "2");
  latest = cache::get_latest_snapshot(db, site.id, DateRange::last7());
  ASSERT_TRUE(latest && latest->has_value());
  EXPECT_EQ((*latest)->metrics.visitors, 3u);
  EXPECT_EQ(scalar("SELECT fetched_at FROM snapshots WHERE detail = 'full'"), "2024-05-01T11:00:00+00:00");
}

// The two snapshots stored first, a named period on this site and a custom period on another site,
// must both survive the pruning below.
TEST_F(Store, CustomPeriodsArePrunedToTheNewestTwelvePerSite) {
  auto site = add("Alpha");
  auto other = add("Beta");
  ASSERT_TRUE(cache::put_snapshot(db, snapshot(site.id, DateRange::today(), SnapshotDetail::Overview,
                                               "2024-01-01T00:00:00+00:00")));
  ASSERT_TRUE(cache::put_snapshot(db, snapshot(other.id, custom(1), SnapshotDetail::Full,
                                               "2024-01-01T00:00:00+00:00")));
  // The recorder starts after the setup, so it only sees what the loop logs.
  LogRecorder logs;
  for (int day = 1; day <= 13; ++day) {
    char ts[40];
    // The seconds of the fetch time equal the day, so day 1 is the oldest fetch and day 13 the
    // newest.
    std::snprintf(ts, sizeof ts, "2024-05-01T10:00:%02d+00:00", day);
    ASSERT_TRUE(cache::put_snapshot(db, snapshot(site.id, custom(day), SnapshotDetail::Full, ts)));
  }
  const std::string count_custom = "SELECT count(*) FROM snapshots WHERE site_id = '" + site.id +
                                   "' AND date_range LIKE 'custom:%'";
  // Thirteen custom periods were stored and the one with the oldest fetch, day 1, was dropped.
  EXPECT_EQ(scalar(count_custom), "12");
  auto oldest = cache::get_snapshot(db, site.id, custom(1), SnapshotDetail::Full);
  ASSERT_TRUE(oldest);
  EXPECT_FALSE(oldest->has_value());
  EXPECT_TRUE(cache::get_snapshot(db, site.id, custom(2), SnapshotDetail::Full)->has_value());
  auto debug = logs.messages(log::Level::Debug);
  // Exactly one debug line: eviction happened once, when the thirteenth period arrived.
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_EQ(debug[0], "evicted 1 stale custom-range snapshot(s) for site " + site.id);

  // Re-storing a cached period replaces it in place; nothing is evicted.
  ASSERT_TRUE(cache::put_snapshot(db, snapshot(site.id, custom(5), SnapshotDetail::Full,
                                               "2024-05-02T00:00:00+00:00", 55)));
  EXPECT_EQ(scalar(count_custom), "12");
  EXPECT_EQ(cache::get_snapshot(db, site.id, custom(5), SnapshotDetail::Full).value()->metrics.visitors, 55u);

  // Other sites and named periods are never pruned.
  EXPECT_TRUE(cache::get_snapshot(db, other.id, custom(1), SnapshotDetail::Full)->has_value());
  EXPECT_TRUE(cache::get_snapshot(db, site.id, DateRange::today(), SnapshotDetail::Overview)->has_value());
}

// Each pair of steps stores Full, then Overview, for the same day: i=0 and 1 go to day 1, and i=12
// stores day 7 Full. That gives thirteen rows across seven periods.
TEST_F(Store, PruningCountsBothDetailsAndBreaksTiesByInsertionOrder) {
  auto site = add("Alpha");
  // Thirteen rows with one and the same fetch time: the first stored goes.
  for (int i = 0; i < 13; ++i) {
    auto detail = i % 2 ? SnapshotDetail::Overview : SnapshotDetail::Full;
    ASSERT_TRUE(cache::put_snapshot(db, snapshot(site.id, custom(1 + i / 2), detail, "2024-05-01T10:00:00+00:00")));
  }
  // The limit counts rows, not periods: 13 rows become 12.
  EXPECT_EQ(scalar("SELECT count(*) FROM snapshots"), "12");
  EXPECT_FALSE(cache::get_snapshot(db, site.id, custom(1), SnapshotDetail::Full)->has_value());
  // Only the first row stored, day 1 Full, was evicted; its Overview twin stays.
  EXPECT_TRUE(cache::get_snapshot(db, site.id, custom(1), SnapshotDetail::Overview)->has_value());
}

TEST_F(Store, UnreadablePayloadIsASerializationError) {
  auto site = add("Alpha");
  // Columns are site id, range, detail, fetch time and payload. The payload is valid JSON but
  // holds only siteId.
  const std::string sql = "INSERT INTO snapshots VALUES ('" + site.id +
                          "', 'today', 'full', 't', '{\"siteId\":\"x\"}')";
  ASSERT_TRUE(cache::exec(db, sql.c_str()));
  auto r = cache::get_latest_snapshot(db, site.id, DateRange::today());
  ASSERT_FALSE(r);
  // An unparsable payload is a Serialization error, not Database.
  EXPECT_EQ(r.error().kind, AppError::Kind::Serialization);
}

TEST_F(Store, SnapshotOfAnUnknownSiteIsADatabaseError) {
  // "ghost" is no site's id, and the foreign key refuses the row.
  auto r = cache::put_snapshot(db, snapshot("ghost", DateRange::today(), SnapshotDetail::Full, "t"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AppError::Kind::Database);
}

TEST_F(Store, NonFiniteMetricIsStoredAndReadBack) {
  // A service that answers "nan" must not make the cached snapshot unreadable.
  auto site = add("Alpha");
  auto snap = snapshot(site.id, DateRange::today(), SnapshotDetail::Overview, "2024-05-01T10:00:00+00:00");
  // JSON has no literal for NaN or infinity. The test checks only that the read succeeds, not
  // which values come back.
  snap.metrics.bounce_rate = std::numeric_limits<double>::quiet_NaN();
  snap.metrics.avg_duration = std::numeric_limits<double>::infinity();
  ASSERT_TRUE(cache::put_snapshot(db, snap));
  auto back = cache::get_latest_snapshot(db, site.id, DateRange::today());
  ASSERT_TRUE(back) << back.error().debug();
  ASSERT_TRUE(back->has_value());
}

// ---- Settings ----------------------------------------------------------------

TEST_F(Store, SettingsDefaultWithoutARowAndRoundTrip) {
  auto s = cache::load_settings(db);
  ASSERT_TRUE(s) << s.error().debug();
  // With no settings row stored, loading gives the defaults and writes nothing.
  EXPECT_EQ(*s, AppSettings{});
  EXPECT_EQ(scalar("SELECT count(*) FROM settings"), "0");

  AppSettings changed;
  changed.theme = models::Theme::Dark;
  // Zero is an edge value that must survive the round trip.
  changed.refresh_interval_secs = 0;
  changed.refresh_concurrency = 9;
  changed.daily_summary_hour = 23;
  changed.onboarding_complete = true;
  ASSERT_TRUE(cache::save_settings(db, changed));
  changed.spike_threshold_pct = 75;
  // Saving twice updates the single row under its key rather than adding a second.
  ASSERT_TRUE(cache::save_settings(db, changed));
  EXPECT_EQ(scalar("SELECT count(*) FROM settings"), "1");
  auto back = cache::load_settings(db);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, changed);
}

TEST_F(Store, StoredSettingsThatCannotBeReadAreASerializationError) {
  // Each text is stored under the settings key in turn: one that is not JSON, an object holding
  // only a theme, and an array. Every one must fail rather than fall back to the defaults.
  for (const char* doc : {"not json", "{\"theme\":\"dark\"}", "[1,2]"}) {
    RawDb raw(tmp_.path() / "glimmerdash.db");
    // INSERT OR REPLACE swaps the previous case's row, so only one document is ever stored.
    raw.exec(std::string("INSERT OR REPLACE INTO settings VALUES ('app_settings', '") + doc + "')");
    auto s = cache::load_settings(db);
    ASSERT_FALSE(s) << doc;
    EXPECT_EQ(s.error().kind, AppError::Kind::Serialization) << doc;
  }
}

// ---- Logins (plain rows) -------------------------------------------------------

TEST_F(Store, LoginsListOldestFirst) {
  auto a = cache::insert_credential(db, "ref-a", Provider::Clicky, "Mine");
  ASSERT_TRUE(a) << a.error().debug();
  EXPECT_EQ(a->ref, "ref-a");
  EXPECT_EQ(a->provider, Provider::Clicky);
  EXPECT_EQ(a->label, "Mine");
  // insert_credential stamps created_at in the store's +00:00 form.
  EXPECT_TRUE(a->created_at.ends_with("+00:00"));
  // An older row inserted by hand must come first, because logins are listed by creation time.
  ASSERT_TRUE(cache::exec(db, "INSERT INTO credentials VALUES ('ref-old', 'matomo', 'Old', '2020-01-01T00:00:00+00:00')"));
  auto list = cache::list_credentials(db);
  ASSERT_TRUE(list) << list.error().debug();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].ref, "ref-old");
  EXPECT_EQ((*list)[0].provider, Provider::Matomo);
  EXPECT_EQ((*list)[1].ref, "ref-a");
  EXPECT_EQ((*list)[1].created_at, a->created_at);
}

TEST_F(Store, UnknownLoginProviderIsInvalidInput) {
  // The same stored provider that makes a site query a Database error is InvalidInput here, with a
  // plain message.
  ASSERT_TRUE(cache::exec(db, "INSERT INTO credentials VALUES ('r', 'hotjar', 'X', 't')"));
  auto list = cache::list_credentials(db);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().kind, AppError::Kind::InvalidInput);
  EXPECT_EQ(list.error().message(), "unknown provider 'hotjar'");
  auto p = cache::get_credential_provider(db, "r");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "unknown provider 'hotjar'");
}

TEST_F(Store, LoginProviderAndItsAbsence) {
  ASSERT_TRUE(cache::insert_credential(db, "r1", Provider::SimpleAnalytics, "S"));
  // The fallback Clicky differs from the stored provider, so a failure cannot pass.
  EXPECT_EQ(cache::get_credential_provider(db, "r1").value_or(Provider::Clicky), Provider::SimpleAnalytics);
  auto missing = cache::get_credential_provider(db, "r2");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, AppError::Kind::NotFound);
  // The NotFound error names the entity "credential" and carries the ref asked for.
  EXPECT_EQ(missing.error().entity, "credential");
  EXPECT_EQ(missing.error().text, "r2");
}

TEST_F(Store, DeletingALoginTakesItsSecretAndLeavesSites) {
  ASSERT_TRUE(cache::insert_credential(db, "cred-1", Provider::Clicky, "L"));
  // The secret row references the login and is removed with it by the cascade.
  ASSERT_TRUE(cache::exec(db, "INSERT INTO credential_secrets VALUES ('cred-1', x'01')"));
  add("Alpha");
  ASSERT_TRUE(cache::delete_credential(db, "cred-1"));
  // Deleting a ref that is already gone still succeeds.
  ASSERT_TRUE(cache::delete_credential(db, "cred-1"));
  EXPECT_EQ(scalar("SELECT count(*) FROM credential_secrets"), "0");
  // The site that uses "cred-1" stays, since sites hold the ref without a foreign key to logins.
  EXPECT_EQ(scalar("SELECT count(*) FROM sites"), "1");
  EXPECT_TRUE(cache::list_credentials(db)->empty());
}

TEST_F(Store, DuplicateLoginRefIsADatabaseError) {
  ASSERT_TRUE(cache::insert_credential(db, "r", Provider::Clicky, "L"));
  // A repeated ref breaks the primary key and comes back as Database, unlike the InvalidInput
  // given for a repeated site.
  auto again = cache::insert_credential(db, "r", Provider::Clicky, "L");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, AppError::Kind::Database);
}

// ---- Notification history ------------------------------------------------------

TEST_F(Store, NotificationHistoryQueries) {
  auto site = add("Alpha");
  const std::string s = site.id;
  // Observations for one site at 08:00 through 11:00, with counts 1, 5, 9 and 12.
  for (const char* row : {"'2024-05-01T08:00:00+00:00', 1", "'2024-05-01T09:00:00+00:00', 5",
                          "'2024-05-01T10:00:00+00:00', 9", "'2024-05-01T11:00:00+00:00', 12"}) {
    ASSERT_TRUE(cache::exec(db, ("INSERT INTO notification_observations VALUES ('" + s + "', " + row + ")").c_str()));
  }
  // Beta's row at 09:30 falls inside both windows queried below and must not show up in Alpha's
  // results.
  auto other = add("Beta");
  ASSERT_TRUE(cache::exec(
      db, ("INSERT INTO notification_observations VALUES ('" + other.id + "', '2024-05-01T09:30:00+00:00', 100)").c_str()));

  using Rows = std::vector<cache::ObservationRow>;
  // The lower bound is inclusive: 10:00 is returned, oldest first.
  EXPECT_EQ(cache::observations_since(db, s, "2024-05-01T10:00:00+00:00").value_or(Rows{}),
            (Rows{{"2024-05-01T10:00:00+00:00", 9}, {"2024-05-01T11:00:00+00:00", 12}}));
  // Both ends are inclusive: the 09:00 and 10:00 rows.
  EXPECT_EQ(cache::observations_between(db, s, "2024-05-01T09:00:00+00:00", "2024-05-01T10:00:00+00:00")
                .value_or(Rows{}),
            (Rows{{"2024-05-01T09:00:00+00:00", 5}, {"2024-05-01T10:00:00+00:00", 9}}));
  // The fallback is not empty, so only a successful empty answer passes.
  EXPECT_TRUE(cache::observations_since(db, "nobody", "").value_or(Rows{{"x", 1}}).empty());

  auto never = cache::last_notified_at(db, s, "traffic_spike");
  ASSERT_TRUE(never);
  EXPECT_FALSE(never->has_value());
  // '*' is accepted as the site id of an app-wide state row.
  ASSERT_TRUE(cache::exec(db, "INSERT INTO notification_state VALUES ('*', 'daily_summary', '2024-05-01T09:00:00+00:00')"));
  EXPECT_EQ(cache::last_notified_at(db, "*", "daily_summary").value_or(std::nullopt),
            std::optional<std::string>("2024-05-01T09:00:00+00:00"));
}

TEST_F(Store, NegativeStoredCountIsADatabaseError) {
  auto site = add("Alpha");
  ASSERT_TRUE(cache::exec(
      db, ("INSERT INTO notification_observations VALUES ('" + site.id + "', '2024-05-01T10:00:00+00:00', -1)").c_str()));
  // "2024" sorts before every full time stamp of that year, so the row with the negative count is
  // read.
  auto r = cache::observations_since(db, site.id, "2024");
  ASSERT_FALSE(r);
  // A negative count cannot become the row's count and fails as Database.
  EXPECT_EQ(r.error().kind, AppError::Kind::Database);
}

// ---- Failures --------------------------------------------------------------------

TEST_F(Store, MissingTableIsADatabaseErrorAndLogsNothing) {
  // exec runs both statements, so the observation query and the settings save both meet a missing
  // table.
  ASSERT_TRUE(cache::exec(db, "DROP TABLE notification_observations; DROP TABLE settings"));
  LogRecorder logs;
  auto obs = cache::observations_between(db, "s", "a", "b");
  ASSERT_FALSE(obs);
  EXPECT_EQ(obs.error().kind, AppError::Kind::Database);
  EXPECT_NE(obs.error().text.find("no such table"), std::string::npos) << obs.error().text;
  auto settings = cache::save_settings(db, AppSettings{});
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error().kind, AppError::Kind::Database);
  // Both failures come back as values and nothing is logged.
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(Store, TransactionRollsBackUnlessCommitted) {
  {
    // Without commit, the transaction is rolled back when tx is destroyed at the end of this
    // block; insert_credential uses the same connection, so its row goes too.
    auto tx = cache::Transaction::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(cache::insert_credential(db, "r", Provider::Clicky, "L"));
  }
  EXPECT_TRUE(cache::list_credentials(db)->empty());
  {
    auto tx = cache::Transaction::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(cache::insert_credential(db, "r", Provider::Clicky, "L"));
    // Only an explicit commit keeps the row.
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(cache::list_credentials(db)->size(), 1u);
}


// Beginning and committing fail with the texts exec gives for the same
// statements, and a failed commit leaves no transaction behind.
TEST_F(Store, TransactionFailuresReadAsTheStatementsDo) {
  auto site = add("Alpha");
  // fails_at_begin picks the failing statement: a nested BEGIN when true, the COMMIT otherwise.
  struct Case {
    const char* what;
    std::function<void()> before;  // inside an open transaction
    bool fails_at_begin;
  };
  std::vector<Case> cases{
      {"begin inside a transaction", [] {}, true},
      {"commit of a broken deferred reference",
       [&] {
         // With checks deferred, the insert of a snapshot for the unknown site succeeds, and the
         // foreign key fails only at COMMIT.
         ASSERT_TRUE(cache::exec(db, "PRAGMA defer_foreign_keys = ON"));
         ASSERT_TRUE(cache::put_snapshot(
             db, snapshot("ghost", DateRange::today(), SnapshotDetail::Full, "2024-05-01T10:00:00+00:00")));
       },
       false},
  };
  for (const auto& c : cases) {
    // What exec says, on the same state.
    std::string expected;
    {
      // The first pass uses exec alone and records SQLite's own message for the failing statement.
      ASSERT_TRUE(cache::exec(db, "BEGIN DEFERRED")) << c.what;
      c.before();
      auto r = cache::exec(db, c.fails_at_begin ? "BEGIN DEFERRED" : "COMMIT");
      ASSERT_FALSE(r) << c.what;
      expected = r.error().message();
      // This leaves no transaction open before the second pass.
      cache::rollback_if_open(db);
    }
    {
      // The second pass repeats the same steps through Transaction and must report the same
      // message.
      auto outer = cache::Transaction::begin(db);
      ASSERT_TRUE(outer) << c.what;
      c.before();
      if (c.fails_at_begin) {
        auto inner = cache::Transaction::begin(db);
        ASSERT_FALSE(inner) << c.what;
        EXPECT_EQ(inner.error().kind, AppError::Kind::Database) << c.what;
        EXPECT_EQ(inner.error().message(), expected) << c.what;
      } else {
        auto r = outer->commit();
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().message(), expected) << c.what;
        EXPECT_TRUE(sqlite3_get_autocommit(db)) << c.what << ": the failed commit was rolled back";
      }
    }
    // Neither pass left the snapshot of the unknown site behind.
    EXPECT_EQ(scalar("SELECT count(*) FROM snapshots"), "0") << c.what;
    // The kept statements are ready for the next transaction.
    auto next = cache::Transaction::begin(db);
    ASSERT_TRUE(next) << c.what;
    ASSERT_TRUE(cache::put_snapshot(
        db, snapshot(site.id, DateRange::today(), SnapshotDetail::Full, "2024-05-01T10:00:00+00:00")))
        << c.what;
    ASSERT_TRUE(next->commit()) << c.what;
    // Resets for the next case: the test's snapshot is removed and deferred checking is switched
    // off.
    ASSERT_TRUE(cache::exec(db, "DELETE FROM snapshots; PRAGMA defer_foreign_keys = OFF"));
  }
}

}  // namespace
}  // namespace glimmerdash::testing
