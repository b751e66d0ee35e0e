// Statements kept prepared with their connection, and the decoded newest
// snapshots kept in memory: both must behave exactly like fresh work.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "cache/cache.hpp"
#include "cache/store_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace glimmerdash::testing {
namespace {

class Kept : public OpenedStore {
 protected:
  AnalyticsSite add(const std::string& name) {
    auto s = cache::insert_site(db, {Provider::Clicky, "id-" + name, name, name + ".example", "cred-1", false});
    EXPECT_TRUE(s) << s.error().debug();
    return s.value_or(AnalyticsSite{});
  }

  static AnalyticsSnapshot today(const std::string& site, std::uint64_t visitors,
                                 const std::string& fetched_at = "2024-05-01T10:00:00+00:00") {
    AnalyticsSnapshot s;
    s.site_id = site;
    s.fetched_at = fetched_at;
    s.date_range = DateRange::today();
    s.detail = SnapshotDetail::Overview;
    s.metrics.visitors = visitors;
    s.metrics.visitors_online = 3;
    s.visitors_timeseries = {{"2024-05-01", visitors, 2}};
    return s;
  }

  std::filesystem::path file() const { return tmp_.path() / "glimmerdash.db"; }

};

TEST_F(Kept, NestedUseOfOneTextGetsAStatementOfItsOwn) {
  const char* sql = "SELECT value FROM (SELECT 1 AS value UNION ALL SELECT 2) ORDER BY value";
  sqlite3_stmt* first_raw = nullptr;
  sqlite3_stmt* inner_raw = nullptr;
  {
    auto outer = cache::Statement::prepare_kept(db, sql);
    ASSERT_TRUE(outer);
    first_raw = outer->raw();
    ASSERT_TRUE(outer->step().value());
    EXPECT_EQ(outer->integer(0).value(), 1);
    {
      // The kept statement is out: the same text mid-way gets another one.
      auto inner = cache::Statement::prepare_kept(db, sql);
      ASSERT_TRUE(inner);
      inner_raw = inner->raw();
      EXPECT_NE(inner_raw, first_raw);
      ASSERT_TRUE(inner->step().value());
      EXPECT_EQ(inner->integer(0).value(), 1);
    }
    ASSERT_TRUE(outer->step().value());
    EXPECT_EQ(outer->integer(0).value(), 2);
    EXPECT_FALSE(outer->step().value());
  }
  EXPECT_EQ(cache::kept_statement_count(db), 1u);
  {
    // One of the two was kept and is handed out again, from the start.
    auto again = cache::Statement::prepare_kept(db, sql);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->raw() == first_raw || again->raw() == inner_raw);
    ASSERT_TRUE(again->step().value());
    EXPECT_EQ(again->integer(0).value(), 1);
  }
  {
    auto bound = cache::Statement::prepare_kept(db, "SELECT ?1");
    ASSERT_TRUE(bound && bound->bind(1, std::int64_t{7}));
    ASSERT_TRUE(bound->step().value());
    EXPECT_EQ(bound->integer(0).value(), 7);
  }
  {
    // Its old bindings are gone.
    auto unbound = cache::Statement::prepare_kept(db, "SELECT ?1");
    ASSERT_TRUE(unbound && unbound->step().value());
    EXPECT_EQ(sqlite3_column_type(unbound->raw(), 0), SQLITE_NULL);
  }
  // Closing the connection finalises what it kept.
  sqlite3* closed = db;
  conn_.reset();
  EXPECT_EQ(cache::kept_statement_count(closed), 0u);
}

// A kept statement that stopped after its first row must not hold its read
// transaction: another connection's checkpoint would then never finish.
TEST_F(Kept, ReadsThatStopEarlyLeaveNoReadTransactionOpen) {
  auto site = add("Alpha");
  ASSERT_TRUE(cache::put_snapshot(db, today(site.id, 5)));
  ASSERT_TRUE(cache::get_site(db, site.id));
  ASSERT_TRUE(cache::get_latest_snapshot(db, site.id, DateRange::today()));
  ASSERT_TRUE(cache::list_sites(db));
  ASSERT_GT(cache::kept_statement_count(db), 0u);

  RawDb other(file());
  other.exec("UPDATE sites SET name = 'Beta'");
  // The first column is the busy flag: 1 when a reader kept the log from
  // being emptied.
  EXPECT_EQ(other.scalar("PRAGMA wal_checkpoint(TRUNCATE)"), "0");
  EXPECT_EQ(cache::get_site(db, site.id).value().name, "Beta");
}

// The decoded snapshot is reused only while the stored text is the same: any
// change, through the store or behind its back, is read afresh.
TEST_F(Kept, NewestSnapshotFollowsEveryStoredChange) {
  auto site = add("Alpha");
  auto latest = [&] { return cache::get_latest_snapshot_shared(db, site.id, DateRange::today()); };
  ASSERT_TRUE(cache::put_snapshot(db, today(site.id, 5)));
  auto first = latest();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, today(site.id, 5));
  auto second = latest();
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(second->get(), first->get()) << "an unchanged row is decoded once";

  const std::string where = " WHERE site_id = '" + site.id + "'";
  auto stored_text = [&](const AnalyticsSnapshot& s) {
    std::string text = models::to_json(s).dump();
    std::string quoted;
    for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return "UPDATE snapshots SET payload = '" + quoted + "'" + where;
  };
  enum class Then { Reads, Fails, Nothing };
  struct Step {
    const char* what;
    std::function<void()> write;
    Then then;
    std::uint64_t visitors = 0;
  };
  std::vector<Step> steps{
      {"store of the same fetch time with other numbers",
       [&] { ASSERT_TRUE(cache::put_snapshot(db, today(site.id, 6))); }, Then::Reads, 6},
      {"payload changed behind the store's back", [&] { RawDb(file()).exec(stored_text(today(site.id, 7))); },
       Then::Reads, 7},
      {"damaged payload", [&] { RawDb(file()).exec("UPDATE snapshots SET payload = '{\"siteId\":1}'" + where); },
       Then::Fails},
      {"the earlier text again", [&] { RawDb(file()).exec(stored_text(today(site.id, 7))); }, Then::Reads, 7},
      {"a duplicate key in a text otherwise equal",
       [&] {
         auto s = stored_text(today(site.id, 7));
         s.replace(s.find("'{") + 2, 0, "\"fetchedAt\":\"x\",");
         RawDb(file()).exec(s);
       },
       Then::Fails},
      {"row gone", [&] { RawDb(file()).exec("DELETE FROM snapshots" + where); }, Then::Nothing},
  };
  for (const auto& step : steps) {
    step.write();
    auto r = latest();
    auto copy = cache::get_latest_snapshot(db, site.id, DateRange::today());
    switch (step.then) {
      case Then::Reads:
        ASSERT_TRUE(r && *r) << step.what;
        EXPECT_EQ((*r)->metrics.visitors, step.visitors) << step.what;
        ASSERT_TRUE(copy && copy->has_value()) << step.what;
        EXPECT_EQ(**copy, **r) << step.what;
        break;
      case Then::Fails:
        ASSERT_FALSE(r) << step.what;
        EXPECT_EQ(r.error().kind, AppError::Kind::Serialization) << step.what;
        ASSERT_FALSE(copy) << step.what;
        EXPECT_EQ(copy.error().message(), r.error().message()) << step.what;
        break;
      case Then::Nothing:
        ASSERT_TRUE(r && copy) << step.what;
        EXPECT_FALSE(*r) << step.what;
        EXPECT_FALSE(copy->has_value()) << step.what;
        break;
    }
  }
}

// A store through put_snapshot leaves its read-back form to be handed out
// for its text: what is served must be what decoding the stored text gives,
// and any later change to the row (stored, rolled back, behind the store's
// back, a newer row of the other detail) must be followed.
TEST_F(Kept, StoredSnapshotIsServedOnlyWhileItsTextIsTheNewest) {
  auto site = add("Alpha");
  const std::string where = " WHERE site_id = '" + site.id + "' AND date_range = 'today'";
  auto quoted = [](const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return "'" + out + "'";
  };
  auto with = [&](std::uint64_t visitors, const std::string& fetched_at, SnapshotDetail detail,
                  double bounce = 0.5) {
    auto s = today(site.id, visitors, fetched_at);
    s.detail = detail;
    s.metrics.bounce_rate = bounce;
    return s;
  };
  auto store = [&](const AnalyticsSnapshot& s) {
    auto encoded = cache::encode_snapshot(s);
    ASSERT_TRUE(encoded) << encoded.error().debug();
    ASSERT_TRUE(cache::put_snapshot(db, *encoded));
  };
  struct Step {
    const char* what;
    std::function<void()> write;
    std::uint64_t visitors;  // of the newest row afterwards
  };
  const std::string t0 = "2024-05-01T10:00:00+00:00", t1 = "2024-05-01T11:00:00+00:00";
  std::vector<Step> steps{
      {"first store", [&] { store(with(5, t0, SnapshotDetail::Overview)); }, 5},
      {"a store with a metric that is not a number",
       [&] { store(with(6, t0, SnapshotDetail::Overview, std::numeric_limits<double>::quiet_NaN())); }, 6},
      {"another store of the same period", [&] { store(with(7, t0, SnapshotDetail::Overview)); }, 7},
      {"a store rolled back",
       [&] {
         auto tx = cache::Transaction::begin(db);
         ASSERT_TRUE(tx);
         store(with(8, t0, SnapshotDetail::Overview));
       },
       7},
      {"payload changed behind the store's back",
       [&] {
         RawDb(file()).exec("UPDATE snapshots SET payload = " +
                            quoted(models::to_json(with(9, t0, SnapshotDetail::Overview)).dump()) + where);
       },
       9},
      {"the rolled-back text stored after all", [&] { store(with(8, t0, SnapshotDetail::Overview)); }, 8},
      {"a newer row of the other detail, written by hand",
       [&] {
         RawDb(file()).exec("INSERT INTO snapshots VALUES ('" + site.id + "', 'today', 'full', '" + t1 + "', " +
                            quoted(models::to_json(with(10, t1, SnapshotDetail::Full)).dump()) + ")");
       },
       10},
      {"an older store of the first detail", [&] { store(with(11, t0, SnapshotDetail::Overview)); }, 10},
      {"a newer store of the first detail", [&] { store(with(12, t1 + "x", SnapshotDetail::Overview)); }, 12},
  };
  for (const auto& step : steps) {
    step.write();
    auto served = cache::get_latest_snapshot_shared(db, site.id, DateRange::today());
    ASSERT_TRUE(served && *served) << step.what;
    RawDb raw(file());
    auto text = raw.scalar("SELECT payload FROM snapshots" + where + " ORDER BY fetched_at DESC LIMIT 1");
    auto fresh = models::snapshot_from_json_text(text);
    ASSERT_TRUE(fresh) << step.what << ": " << fresh.error();
    EXPECT_EQ(**served, *fresh) << step.what;
    EXPECT_EQ(models::to_json(**served).dump(), text) << step.what;
    EXPECT_EQ((*served)->metrics.visitors, step.visitors) << step.what;
  }
}

// The stored form is made without the store: a snapshot that has none fails
// before anything is written, and one that has is served as stored.
TEST_F(Kept, EncodedSnapshotIsWhatTheStoreKeeps) {
  auto site = add("Alpha");
  auto bad = today(site.id, 1);
  bad.top_pages = {{"\xff\xfe", 1, std::nullopt}};
  auto refused = cache::encode_snapshot(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, AppError::Kind::Serialization);
  auto through_store = cache::put_snapshot(db, bad);
  ASSERT_FALSE(through_store);
  EXPECT_EQ(through_store.error().message(), refused.error().message());

  auto encoded = cache::encode_snapshot(today(site.id, 4));
  ASSERT_TRUE(encoded);
  EXPECT_EQ(encoded->payload, models::to_json(today(site.id, 4)).dump());
  ASSERT_TRUE(cache::put_snapshot(db, *encoded));
  EXPECT_EQ(RawDb(file()).scalar("SELECT fetched_at || ' ' || detail || ' ' || payload FROM snapshots"),
            encoded->fetched_at + " overview " + encoded->payload);
  auto served = cache::get_latest_snapshot_shared(db, site.id, DateRange::today());
  ASSERT_TRUE(served && *served);
  EXPECT_EQ(served->get(), encoded->read_back.get()) << "the stored snapshot is not decoded again";
}

}  // namespace
}  // namespace glimmerdash::testing
