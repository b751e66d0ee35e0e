// The application state: start-up assembly, the store lock and its broken
// mark, and the sign-in registry.
#include <atomic>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "cache/cache.hpp"
#include "cache/store_fixtures.hpp"
#include "state/state.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace glimmerdash::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The exact text a broken store lock returns from db(). It is built around support_email(), so the
// expectation follows whatever address that returns.
const std::string kInternalText = "Glimmerdash ran into an internal error. Restart the app, and write to " +
                                  support_email() + " if it keeps happening.";

class StateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test starts with a readable machine id, so AppState::create succeeds unless a test
    // passes other sources.
    std::ofstream(tmp_.path() / "machine-id") << "0123456789abcdef0123456789abcdef\n";
  }
  secrets::MachineIdSources machine_id() const { return {{(tmp_.path() / "machine-id").string()}}; }
  fs::path data_dir() const { return tmp_.path() / "data" / "com.glimmerdash.app"; }

  // On failure this records a non-fatal expectation with the error's debug text and returns null,
  // so callers still ASSERT_TRUE before using the state.
  std::unique_ptr<AppState> make() {
    auto s = AppState::create(FolderHandle(data_dir()), machine_id());
    EXPECT_TRUE(s) << s.error().debug();
    return s ? std::move(*s) : nullptr;
  }

  TempDir tmp_;
};

TEST_F(StateFixture, CreateOpensTheStoreBuildsTheClientAndTheVault) {
  auto state = make();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->http().config().user_agent, "Glimmerdash/3.0.1");
  EXPECT_EQ(state->http().config().total_timeout, 20s);

  auto db = state->db();
  ASSERT_TRUE(db) << db.error().debug();
  EXPECT_TRUE(cache::list_sites(*db));
  ASSERT_TRUE(cache::insert_credential(*db, "ref", Provider::Clicky, "L"));
  ASSERT_TRUE(state->vault().put(*db, "ref", ProviderCredentials(std::map<std::string, std::string>{{"k", "v"}})));
  EXPECT_TRUE(state->vault().get(*db, "ref"));

  // Fresh members: no sign-in, the refresh lock free, no pending wake-up.
  EXPECT_TRUE(state->flows().cancel());
  // try_lock succeeding proves no one holds the refresh lock right after creation.
  EXPECT_TRUE(state->sweep_lock().try_lock());
  EXPECT_FALSE(state->refresh_notify().wait_for(1ms));
}

TEST_F(StateFixture, EveryRequestCarriesTheUserAgent) {
  LoopbackServer server;
  server.server().Get("/ping", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  server.start();
  auto state = make();
  ASSERT_TRUE(state);
  providers::http::Request req;
  req.url = server.base_url() + "/ping";
  auto res = state->http().send(req);
  ASSERT_TRUE(res) << res.error().text;
  EXPECT_EQ((*res)->status(), 200);
  // The body is read until next_chunk yields an empty chunk, which ends the response. An error
  // chunk fails the test instead of looping forever.
  while (true) {
    auto chunk = (*res)->next_chunk();
    ASSERT_TRUE(chunk);
    if (chunk->empty()) break;
  }
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("User-Agent"), "Glimmerdash/3.0.1");
}

// Creation opens and migrates the store before it reads the machine id. A missing id therefore
// still leaves glimmerdash.db at user_version 4, while the error comes back as a Secrets error of
// kind MachineId.
TEST_F(StateFixture, UnreadableMachineIdFailsAfterTheStoreIsMigrated) {
  auto s = AppState::create(FolderHandle(data_dir()), secrets::MachineIdSources{{(tmp_.path() / "none").string()}});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, AppError::Kind::Secrets);
  EXPECT_EQ(s.error().secrets_error.kind, SecretsError::Kind::MachineId);
  RawDb raw(data_dir() / "glimmerdash.db");
  EXPECT_EQ(raw.scalar("PRAGMA user_version"), "4");
}

TEST_F(StateFixture, StoreErrorsAreReturnedUnchanged) {
  // A folder handle holding an error instead of a path. Creation reports it as an Internal error
  // with the data-folder message, not as the raw string.
  auto s = AppState::create(FolderHandle(std::unexpected(std::string("no folder"))), machine_id());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, AppError::Kind::Internal);
  EXPECT_EQ(s.error().message(), "Glimmerdash could not open its data folder. Restart the app, and write to " +
                                     support_email() + " if it keeps happening.");
}

// The first guard lives until the closing brace, so the second thread's db() must block. After 50
// ms it has still not returned, and it only finishes once the scope ends and the lock is released.
TEST_F(StateFixture, SecondHolderWaitsForTheFirst) {
  auto state = make();
  ASSERT_TRUE(state);
  std::atomic<bool> second_has_it{false};
  std::thread other;
  {
    auto first = state->db();
    ASSERT_TRUE(first);
    other = std::thread([&] {
      auto second = state->db();
      EXPECT_TRUE(second);
      second_has_it = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(second_has_it.load());
  }
  other.join();
  EXPECT_TRUE(second_has_it.load());
  EXPECT_TRUE(state->db());
}

TEST_F(StateFixture, HolderThatUnwindsBreaksTheLockForGood) {
  auto state = make();
  ASSERT_TRUE(state);
  // An error value or an exception caught before the guard ends breaks nothing.
  {
    auto g = state->db();
    ASSERT_TRUE(g);
    try {
      throw std::runtime_error("handled");
    } catch (const std::exception&) {
    }
  }
  ASSERT_TRUE(state->db());

  // Here the exception leaves the guard's scope while unwinding, so the guard is destroyed
  // mid-throw and marks the lock broken. Catching it afterwards does not undo the mark.
  std::thread worker([&] {
    try {
      auto g = state->db();
      ASSERT_TRUE(g);
      throw std::runtime_error("fault while holding the store");
    } catch (const std::runtime_error&) {
    }
  });
  worker.join();

  // Each refused db() call logs one warning, so two calls give exactly two identical lines under
  // the state target.
  LogRecorder logs;
  for (int i = 0; i < 2; ++i) {
    auto g = state->db();
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().kind, AppError::Kind::Internal);
    EXPECT_EQ(g.error().kind_text(), "internal");
    EXPECT_EQ(g.error().message(), kInternalText);
  }
  auto warns = logs.lines();
  ASSERT_EQ(warns.size(), 2u);
  for (const auto& l : warns) {
    EXPECT_EQ(l.level, log::Level::Warn);
    EXPECT_EQ(l.target, "glimmerdash_lib::state");
    EXPECT_EQ(l.message, "the local cache lock was poisoned");
  }
  // The lock itself was released: a failed call does not hang the next one.
  std::thread again([&] { EXPECT_FALSE(state->db()); });
  again.join();
}

TEST(StateParts, AssembledStateOwnsItsConnection) {
  TempDir tmp;
  auto conn = cache::open(tmp.path());
  ASSERT_TRUE(conn);
  auto http = providers::http::HttpClient::create();
  ASSERT_TRUE(http);
  secrets::Key key{};
  // The state is assembled directly from a released connection, the client and a secret store,
  // bypassing create(). db() still hands out the connection it now owns.
  AppState state(conn->release(), *http, secrets::SecretStore(key));
  auto db = state.db();
  ASSERT_TRUE(db);
  // A fresh store may hold no saved settings; value_or turns that case into the defaults, which
  // must equal AppSettings{}.
  EXPECT_EQ(cache::load_settings(*db).value_or(AppSettings{}), AppSettings{});
}

// ---- Sign-in registry -----------------------------------------------------------

TEST(Flows, CancelSignalsTheRunningSignInOnceAndEmptiesTheSlot) {
  FlowRegistry flows;
  EXPECT_TRUE(flows.cancel());  // nothing running: nothing to do

  // start returns a handle to the new sign-in's signal. The registry keeps it in its single slot
  // until cancel or clear empties it.
  auto flow = flows.start();
  ASSERT_TRUE(flow);
  ASSERT_TRUE(flows.cancel());
  EXPECT_TRUE((*flow)->wait_for(1ms));   // the stored signal ends its wait at once
  EXPECT_FALSE((*flow)->wait_for(1ms));  // and only once
  ASSERT_TRUE(flows.cancel());           // the slot is empty now
  EXPECT_FALSE((*flow)->wait_for(1ms));
}

TEST(Flows, NewerSignInSupersedesTheOlderOne) {
  FlowRegistry flows;
  // Starting a second sign-in signals the first one as it replaces it, so only the first handle's
  // wait ends.
  auto first = flows.start();
  auto second = flows.start();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE((*first)->wait_for(1ms));
  EXPECT_FALSE((*second)->wait_for(1ms));

  // The older one finishing leaves the newer one registered.
  flows.clear(*first);
  ASSERT_TRUE(flows.cancel());
  EXPECT_TRUE((*second)->wait_for(1ms));

  // Clearing a handle that is the registered one empties the slot. The following cancel therefore
  // finds nothing, and the third handle is never signalled.
  auto third = flows.start();
  ASSERT_TRUE(third);
  flows.clear(*third);
  ASSERT_TRUE(flows.cancel());
  EXPECT_FALSE((*third)->wait_for(1ms));
}

TEST(Flows, BrokenRegistryLockIsTheSignInError) {
  FlowRegistry flows;
  // Marking the registry broken makes both cancel and start fail with the same sign-in lock
  // message rather than acting on the slot.
  flows.mark_poisoned();
  auto c = flows.cancel();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "the sign-in lock was poisoned");
  auto s = flows.start();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "the sign-in lock was poisoned");
}

}  // namespace
}  // namespace glimmerdash::testing
