// The refresh pass over several services: limits observed at the fake
// services, start order, failed and skipped sites, one event per site, and
// overlapping passes.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "commands/analytics.hpp"
#include "fake_services.hpp"
#include "fixture.hpp"
#include "support/log_capture.hpp"

namespace glimmerdash::testing {
namespace {

namespace an = commands::analytics;

class RefreshTest : public CommandsTest {
 protected:
  RefreshTest() : svc(service<MeteredServices>()) {}

  // A Clicky site whose service id is its name.
  std::string clicky(const std::string& name) {
    return site("clicky", name, name, clicky_login(name))["id"];
  }
  std::string plausible(const std::string& name) {
    return site("plausible", name, name, plausible_login(name))["id"];
  }
  void concurrency(int n) { ok("update_settings", {{"patch", {{"refreshConcurrency", n}}}}); }
  std::vector<Json> site_events() const {
    std::vector<Json> out;
    for (auto& [name, payload] : handle.events())
      if (name == "site-refreshed") out.push_back(payload);
    return out;
  }

  MeteredServices& svc;
};

TEST_F(RefreshTest, NoSites) {
  EXPECT_EQ(ok("refresh_all_sites"), (Json{{"total", 0}, {"refreshed", 0}, {"failed", 0}}));
  EXPECT_TRUE(handle.events().empty());
}

TEST_F(RefreshTest, EachServiceKeepsItsOwnLimit) {
  svc.delay = std::chrono::milliseconds(60);
  for (int i = 0; i < 6; ++i) clicky("c" + std::to_string(i));
  for (int i = 0; i < 6; ++i) plausible("p" + std::to_string(i));
  concurrency(8);
  EXPECT_EQ(ok("refresh_all_sites"), (Json{{"total", 12}, {"refreshed", 12}, {"failed", 0}}));
  EXPECT_LE(svc.max_in_flight("clicky"), 4u);
  EXPECT_GE(svc.max_in_flight("clicky"), 2u);  // sites of one service do run side by side
  EXPECT_LE(svc.max_in_flight("plausible"), 2u);
  EXPECT_LE(svc.max_in_flight_total(), 6u);
  EXPECT_EQ(svc.requests("clicky"), 6u * 3);
  EXPECT_EQ(svc.requests("plausible"), 6u * 4);  // today's overview also asks for the realtime count
  EXPECT_EQ(site_events().size(), 12u);
}

TEST_F(RefreshTest, PassConcurrencyBoundsAllServices) {
  svc.delay = std::chrono::milliseconds(40);
  for (int i = 0; i < 5; ++i) plausible("p" + std::to_string(i));
  for (int i = 0; i < 5; ++i) clicky("c" + std::to_string(i));
  concurrency(1);
  ok("refresh_all_sites");
  EXPECT_EQ(svc.max_in_flight_total(), 1u);
  // Started alternately, beginning with the service of the first listed site (c0 sorts first).
  std::vector<std::string> expected;
  for (int i = 0; i < 5; ++i) {
    expected.push_back("clicky:c" + std::to_string(i));
    expected.push_back("plausible:p" + std::to_string(i));
  }
  EXPECT_EQ(svc.first_seen(), expected);
}

TEST(RoundRobin, InterleavesServicesInOrderOfFirstOccurrence) {
  auto item = [](Provider p, std::string id) {
    AnalyticsSite s;
    s.provider = p;
    s.id = std::move(id);
    return std::pair<AnalyticsSite, int>{s, 0};
  };
  using P = Provider;
  auto out = an::round_robin_by_provider<int>({item(P::Clicky, "A1"), item(P::Clicky, "A2"), item(P::Plausible, "B1"),
                                               item(P::Clicky, "A3"), item(P::Umami, "C1"), item(P::Plausible, "B2")});
  std::vector<std::string> ids;
  for (auto& [s, _] : out) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"A1", "B1", "C1", "A2", "B2", "A3"}));
  EXPECT_TRUE(an::round_robin_by_provider<int>({}).empty());

  std::vector<AnalyticsSite> sites(3);
  sites[0].provider = P::Clicky;
  sites[1].provider = P::Plausible;
  sites[2].provider = P::Fathom;
  auto pools = an::concurrency_pools(sites, 8);
  ASSERT_EQ(pools.size(), 2u);
  EXPECT_EQ(pools[P::Clicky]->capacity(), 4u);
  EXPECT_EQ(pools[P::Plausible]->capacity(), 2u);
  EXPECT_EQ(an::concurrency_pools(sites, 1)[P::Clicky]->capacity(), 1u);
}

TEST_F(RefreshTest, FailedAndSkippedSites) {
  LogCapture log;
  auto ok_site = clicky("a-ok");
  auto partial = clicky("b-partial");
  auto broken = clicky("c-broken");
  auto no_login = clicky("d-nologin");
  svc.fail("clicky", "b-partial", "yesterday");
  svc.fail("clicky", "b-partial", "last-7-days");
  svc.fail("clicky", "c-broken");
  // A login whose envelope is gone; and a site of a service without a connector.
  std::string fathom_ref = "11111111-1111-4111-8111-111111111111";
  {
    auto db = state().db();
    auto no_login_site = cache::get_site(*db, no_login);
    ASSERT_TRUE(cache::exec(*db, ("DELETE FROM credential_secrets WHERE credential_ref = '" +
                                  no_login_site->credentials + "'").c_str())
                    .has_value());
    ASSERT_TRUE(cache::insert_credential(*db, fathom_ref, Provider::Fathom, "F").has_value());
    ASSERT_TRUE(state().vault().put(*db, fathom_ref, models::ProviderCredentials(std::map<std::string, std::string>{{"k", "v"}})).has_value());
    ASSERT_TRUE(cache::insert_site(*db, {Provider::Fathom, "f", "e-fathom", "f.example", fathom_ref, false}).has_value());
  }
  EXPECT_EQ(ok("refresh_all_sites"), (Json{{"total", 5}, {"refreshed", 2}, {"failed", 3}}));

  auto events = site_events();
  ASSERT_EQ(events.size(), 4u);  // none for the site without its login
  std::map<std::string, Json> by_site;
  for (auto& e : events) by_site[e["siteId"]] = e["row"];
  EXPECT_FALSE(by_site.contains(no_login));
  EXPECT_EQ(by_site[ok_site]["visitorsToday"], 10);
  EXPECT_EQ(by_site[partial]["visitorsToday"], 10);
  EXPECT_EQ(by_site[partial]["visitorsYesterday"], nullptr);
  EXPECT_EQ(by_site[broken]["lastFetched"], nullptr);  // a row of nulls, still sent
  EXPECT_EQ(by_site[broken]["site"]["id"], broken);

  auto warnings = log.messages("glimmerdash_lib::commands::analytics");
  auto count = [&](const std::string& prefix) {
    return std::count_if(warnings.begin(), warnings.end(), [&](auto& w) { return w.rfind(prefix, 0) == 0; });
  };
  EXPECT_EQ(count("refresh of yesterday for " + partial + " failed: "), 1);
  EXPECT_EQ(count("refresh of 7d for " + partial + " failed: "), 1);
  EXPECT_EQ(count("refresh of today for " + broken + " failed: "), 1);
  EXPECT_EQ(count("skipping " + no_login + ": credential unavailable: "), 1);
  EXPECT_EQ(count("refresh of "), 6);  // 2 + 3 period warnings and the fathom site's
  // Stamps follow the stored snapshots.
  EXPECT_NE(ok("list_sites")[0]["lastFetched"], nullptr);
}

// A pass leaves checkpoints to a connection of its own (outside the store
// lock), checkpoints at its end, and gives the store its own setting back.
TEST_F(RefreshTest, APassCheckpointsBesideTheStoreAndGivesItsSettingBack) {
  for (int i = 0; i < 30; ++i) clicky("s" + std::to_string(i));
  std::filesystem::path file;
  std::uintmax_t before = 0;
  {
    auto db = state().db();
    ASSERT_TRUE(db);
    ASSERT_TRUE(cache::exec(*db, "PRAGMA wal_checkpoint(TRUNCATE)"));
    file = sqlite3_db_filename(*db, "main");
    before = std::filesystem::file_size(file);
  }
  EXPECT_EQ(ok("refresh_all_sites")["refreshed"], 30);
  // Thirty sites write far less than the store's own 1,000 pages of log:
  // only the pass's closing checkpoint puts them into the file.
  EXPECT_GT(std::filesystem::file_size(file), before);
  auto db = state().db();
  ASSERT_TRUE(db);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(*db, "PRAGMA wal_autocheckpoint", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), cache::kDefaultAutocheckpoint);
  sqlite3_finalize(st);
}

TEST_F(RefreshTest, StoreErrorEndsTheSiteButKeepsWhatWasStored) {
  LogCapture log;
  auto id = clicky("a");
  {
    auto db = state().db();
    ASSERT_TRUE(cache::exec(*db, "CREATE TRIGGER refuse BEFORE INSERT ON snapshots WHEN NEW.date_range = 'yesterday' "
                                 "BEGIN SELECT RAISE(ABORT, 'disk full'); END")
                    .has_value());
  }
  EXPECT_EQ(ok("refresh_all_sites"), (Json{{"total", 1}, {"refreshed", 0}, {"failed", 1}}));
  EXPECT_EQ(svc.requests("clicky"), 2u);  // 7d was not fetched
  auto events = site_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["row"]["visitorsToday"], 10);  // the first period's snapshot stays
  EXPECT_NE(ok("list_sites")[0]["lastFetched"], nullptr);
  auto w = log.messages("glimmerdash_lib::commands::analytics");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].rfind("refresh of " + id + " failed: ", 0), 0u);
}

TEST_F(RefreshTest, StoredConcurrencyOfZeroRunsOneSiteAtATime) {
  svc.delay = std::chrono::milliseconds(20);
  for (int i = 0; i < 4; ++i) clicky("c" + std::to_string(i));
  {
    auto db = state().db();
    AppSettings s;
    s.refresh_concurrency = 0;  // not reachable through update_settings, but a stored document may hold it
    ASSERT_TRUE(cache::save_settings(*db, s).has_value());
  }
  EXPECT_EQ(ok("refresh_all_sites")["refreshed"], 4);
  EXPECT_EQ(svc.max_in_flight_total(), 1u);
}

TEST_F(RefreshTest, AnnounceFailureIsOnlyAWarning) {
  LogCapture log;
  auto id = clicky("a");
  handle.emit_error = "window gone";
  EXPECT_EQ(ok("refresh_all_sites")["refreshed"], 1);
  auto w = log.messages("glimmerdash_lib::commands::analytics");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0], "could not announce refresh of " + id + ": window gone");
}

TEST_F(RefreshTest, SiteDeletedDuringThePassGetsANullRow) {
  svc.delay = std::chrono::milliseconds(300);
  auto id = clicky("a");
  std::promise<Answer> done;
  commands::command_handler(handle, "refresh_all_sites", Json::object(), [&](Answer a) { done.set_value(a); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ok("delete_site", {{"id", id}});
  auto answer = done.get_future().get();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["failed"], 1);
  auto events = site_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (Json{{"siteId", id}, {"row", nullptr}}));
}

TEST_F(RefreshTest, OverlappingPasses) {
  svc.delay = std::chrono::milliseconds(100);
  clicky("a");
  std::promise<Answer> first, second;
  commands::command_handler(handle, "refresh_all_sites", Json::object(), [&](Answer a) { first.set_value(a); });
  // Wait until the first pass is at the service.
  for (int i = 0; i < 200 && svc.requests("clicky") == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GT(svc.requests("clicky"), 0u);
  // The scheduler's entry answers busy at once and runs nothing.
  EXPECT_FALSE(an::try_sweep_all_sites(handle, state()).has_value());
  commands::command_handler(handle, "refresh_all_sites", Json::object(), [&](Answer a) { second.set_value(a); });
  auto f2 = second.get_future();
  auto a1 = first.get_future().get();
  ASSERT_TRUE(a1.has_value());
  auto a2 = f2.get();
  ASSERT_TRUE(a2.has_value());
  // The second waited for the first and then ran a full pass of its own.
  EXPECT_EQ(svc.requests("clicky"), 6u);
  EXPECT_EQ(site_events().size(), 2u);
  EXPECT_EQ(svc.max_in_flight_total(), 1u);
  // With no pass running, the scheduler's entry runs one.
  auto ran = an::try_sweep_all_sites(handle, state());
  ASSERT_TRUE(ran.has_value());
  EXPECT_EQ(ran->value().refreshed, 1u);
}

TEST_F(RefreshTest, WaitingPassesRunInTheOrderTheyWereAskedFor) {
  clicky("a");
  std::mutex m;
  std::vector<int> order;
  std::vector<std::promise<void>> done(4);
  auto guard = state().sweep_lock().try_lock();  // a pass is running
  for (int i = 0; i < 4; ++i) {
    commands::command_handler(handle, "refresh_all_sites", Json::object(), [&, i](Answer) {
      {
        std::lock_guard lock(m);
        order.push_back(i);
      }
      done[i].set_value();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(60));  // let it start waiting
  }
  guard.release();
  for (auto& d : done) d.get_future().wait();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

// Callers that wait for a running pass hold no worker of the run time: with
// far more of them than workers, a snapshot command still answers at its usual
// speed; once the pass ends, the waiting passes run one at a time, in the
// order in which they were asked for.
TEST_F(RefreshTest, WaitingPassesHoldNoWorker) {
  using namespace std::chrono_literals;
  auto until = [](const std::function<bool()>& pred) {
    for (int i = 0; i < 2500 && !pred(); ++i) std::this_thread::sleep_for(2ms);
    return pred();
  };
  concurrency(1);
  clicky("a-slow");  // listed first: each pass starts with it
  auto other = clicky("b-other");
  svc.hold("a-slow");
  struct Finished {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> order;
    std::vector<std::string> failures;
  };
  auto finished = std::make_shared<Finished>();
  auto record = [finished](std::string who, std::optional<std::string> failure) {
    std::lock_guard lock(finished->m);
    finished->order.push_back(who);
    if (failure) finished->failures.push_back(who + ": " + *failure);
    finished->cv.notify_all();
  };
  commands::command_handler(handle, "refresh_all_sites", Json::object(), [record](Answer a) {
    record("running", a ? std::nullopt : std::optional<std::string>(a.error().dump()));
  });
  ASSERT_TRUE(until([&] { return svc.waiting_at_hold() == 1; }));

  std::vector<std::string> asked;
  for (int i = 0; i < 20; ++i) {
    // As the tray's "Refresh now" asks: from a task of its own.
    std::string tray = "tray " + std::to_string(i);
    handle.runtime().spawn([this, record, tray] {
      an::sweep_all_sites(handle, state(), [record, tray](AppResult<an::RefreshSummary> r) {
        record(tray, r ? std::nullopt : std::optional<std::string>(r.error().message()));
      });
    });
    asked.push_back(tray);
    ASSERT_TRUE(until([&] { return state().sweep_lock().waiting() == asked.size(); }));
    std::string command = "command " + std::to_string(i);
    commands::command_handler(handle, "refresh_all_sites", Json::object(), [record, command](Answer a) {
      record(command, a ? std::nullopt : std::optional<std::string>(a.error().dump()));
    });
    asked.push_back(command);
    ASSERT_TRUE(until([&] { return state().sweep_lock().waiting() == asked.size(); }));
  }

  // Forty waiters and eight workers.
  auto snapshot = std::make_shared<std::promise<Answer>>();
  auto asked_at = std::chrono::steady_clock::now();
  commands::command_handler(handle, "fetch_snapshot", {{"siteId", other}, {"range", "today"}},
                            [snapshot](Answer a) { snapshot->set_value(std::move(a)); });
  auto answer = snapshot->get_future();
  bool answered = answer.wait_for(2s) == std::future_status::ready;
  auto took = std::chrono::steady_clock::now() - asked_at;
  svc.open_hold();
  ASSERT_TRUE(answered) << "fetch_snapshot waited behind the queued passes";
  EXPECT_TRUE(answer.get().has_value());
  EXPECT_LT(took, 2s);

  std::unique_lock lock(finished->m);
  ASSERT_TRUE(finished->cv.wait_for(lock, 60s, [&] { return finished->order.size() == 41; }));
  asked.insert(asked.begin(), "running");
  EXPECT_EQ(finished->order, asked);
  EXPECT_TRUE(finished->failures.empty()) << finished->failures.front();
  // Passes never overlapped: no site was ever asked for twice at once.
  EXPECT_EQ(svc.max_in_flight_one_site(), 1u);
  EXPECT_EQ(site_events().size(), 41u * 2);
}

TEST_F(RefreshTest, RefreshOneSite) {
  EXPECT_EQ(err("refresh_site", {{"siteId", "gone"}}), AppError::not_found("site", "gone").to_json());
  auto id = clicky("a");
  svc.fail("clicky", "a");
  auto e = err("refresh_site", {{"siteId", id}});
  EXPECT_EQ(e["kind"], "provider");
  EXPECT_EQ(site_events().size(), 0u);
  // With a cached snapshot the row is answered although every period failed.
  AnalyticsSnapshot s;
  s.site_id = id;
  s.fetched_at = models::now_rfc3339();
  s.date_range = DateRange::today();
  s.metrics.visitors = 77;
  {
    auto db = state().db();
    ASSERT_TRUE(cache::put_snapshot(*db, s).has_value());
  }
  auto row = ok("refresh_site", {{"siteId", id}});
  EXPECT_EQ(row["visitorsToday"], 77);
  EXPECT_EQ(row["site"]["id"], id);
}

TEST_F(RefreshTest, RefreshOneSiteStoresItsPeriods) {
  auto id = clicky("a");
  svc.set_visitors("a", 42);
  auto row = ok("refresh_site", {{"siteId", id}});
  EXPECT_EQ(row["visitorsToday"], 42);
  EXPECT_EQ(row["visitorsYesterday"], 21);
  EXPECT_EQ(row["visitorsOnline"], 4);
  EXPECT_EQ(row["sparkline"].size(), 4u);
  ASSERT_TRUE(row["trend"].is_object());
  EXPECT_EQ(row["trend"]["basis"], "sevenDayMedian");
  EXPECT_EQ(row["trend"]["baselineVisitors"], 7);
  EXPECT_EQ(row["isStale"], false);
  EXPECT_TRUE(site_events().empty());
}

}  // namespace
}  // namespace glimmerdash::testing
