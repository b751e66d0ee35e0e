// Statements kept prepared with their connection, and the decoded newest
// snapshots kept in memory: both must behave exactly like fresh work.
#include <gtest/gtest.h>

#include <functional>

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

}  // namespace
}  // namespace glimmerdash::testing
