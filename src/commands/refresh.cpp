// The refresh pass: every site's today, yesterday and 7d numbers, within the
// pass's concurrency and each service's own limit.
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "commands/analytics.hpp"
#include "commands/site_access.hpp"
#include "log/log.hpp"
#include "providers/providers.hpp"
#include "state/handle.hpp"
#include "state/state.hpp"

namespace glimmerdash::commands::analytics {

Json to_json(const RefreshSummary& s) {
  Json j = Json::object();
  j["total"] = s.total;
  j["refreshed"] = s.refreshed;
  j["failed"] = s.failed;
  return j;
}

Json to_json(const SiteRefreshed& s) {
  Json j = Json::object();
  j["siteId"] = s.site_id;
  j["row"] = s.row ? models::to_json(*s.row) : Json(nullptr);
  return j;
}

void Permits::acquire() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return available_ > 0; });
  --available_;
}

void Permits::release() {
  {
    std::lock_guard lock(mutex_);
    ++available_;
  }
  cv_.notify_one();
}

Pools concurrency_pools(std::span<const models::AnalyticsSite> sites, std::uint64_t concurrency) {
  Pools pools;
  for (const auto& site : sites) {
    if (pools.contains(site.provider)) continue;
    auto connector = providers::connector_for(site.provider);
    if (!connector) continue;
    std::uint64_t n = std::min<std::uint64_t>(concurrency, (*connector)->max_concurrent_refreshes());
    if (n == 0) n = 1;
    pools.emplace(site.provider, std::make_shared<Permits>(static_cast<std::size_t>(n)));
  }
  return pools;
}

AppResult<RangesStored> refresh_overview_ranges(AppState& state, const models::AnalyticsSite& site,
                                                const models::ProviderCredentials& creds) {
  auto connector = providers::connector_for(site.provider);
  if (!connector) return std::unexpected(AppError::from(connector.error()));
  RangesStored out;
  for (const auto& range : {models::DateRange::today(), models::DateRange::yesterday(), models::DateRange::last7()}) {
    auto snap = (*connector)->fetch_snapshot(state.http(), site, creds, range, models::SnapshotDetail::Overview);
    if (!snap) {
      log::warn(kLogTarget, "refresh of " + range.fmt() + " for " + site.id + " failed: " + snap.error().message());
      out.last_error = snap.error();
      continue;
    }
    // Encoded before the store lock is taken: the window's commands wait
    // for the lock, not for this.
    auto encoded = cache::encode_snapshot(std::move(*snap));
    if (!encoded) return std::unexpected(encoded.error());
    auto db = state.db();
    if (!db) return std::unexpected(db.error());
    // The snapshot and its stamp are one commit: one sync of the file, and
    // never a stamp without its snapshot.
    auto tx = cache::Transaction::begin(*db);
    if (!tx) return std::unexpected(tx.error());
    if (auto r = cache::put_snapshot(*db, *encoded); !r) return std::unexpected(r.error());
    if (auto r = cache::touch_last_fetched(*db, site.id, encoded->fetched_at); !r) return std::unexpected(r.error());
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    ++out.stored;
  }
  return out;
}

namespace {

// One login's fields, opened once per pass and shared by all its sites' tasks:
// an account login holds a field per site, so a copy per site is quadratic.
using SharedLogin = std::shared_ptr<const models::ProviderCredentials>;

// Holds one permit of a service's pool for the scope.
class PermitHold {
 public:
  explicit PermitHold(std::shared_ptr<Permits> pool) : pool_(std::move(pool)) {
    if (pool_) pool_->acquire();
  }
  ~PermitHold() {
    if (pool_) pool_->release();
  }
  PermitHold(const PermitHold&) = delete;
  PermitHold& operator=(const PermitHold&) = delete;

 private:
  std::shared_ptr<Permits> pool_;
};

bool refresh_one(AppHandle& handle, AppState& state, const models::AnalyticsSite& site,
                 const models::ProviderCredentials& creds, std::shared_ptr<Permits> pool,
                 std::uint64_t interval) {
  // The permit is held from before the first fetch until the event is sent.
  PermitHold hold(std::move(pool));
  bool refreshed = false;
  auto stored = refresh_overview_ranges(state, site, creds);
  if (!stored) {
    log::warn(kLogTarget, "refresh of " + site.id + " failed: " + stored.error().message());
  } else {
    refreshed = stored->stored > 0;
  }
  SiteRefreshed event{site.id, std::nullopt};
  auto row = refreshed_row(state, site.id, interval);
  if (!row) {
    log::warn(kLogTarget, "could not rebuild the row for " + site.id + ": " + row.error().message());
  } else {
    event.row = std::move(*row);
  }
  if (auto sent = handle.emit(kSiteRefreshedEvent, to_json(event)); !sent)
    log::warn(kLogTarget, "could not announce refresh of " + site.id + ": " + sent.error());
  return refreshed;
}

// Sites between two checkpoints of a pass: some 700 pages of log, about as
// often as the store would checkpoint on its own.
constexpr std::uint64_t kSitesPerCheckpoint = 64;

// For the length of a pass, the store's checkpoints run on a connection of
// their own, outside the store lock; the store's own setting comes back at the
// end, also when the pass ends early.
class PassCheckpoints {
 public:
  explicit PassCheckpoints(AppState& state) : state_(state) {
    auto db = state_.db();
    if (!db) return;
    checkpointer_ = cache::Checkpointer::beside(*db);
    if (!checkpointer_) return;
    if (auto r = cache::set_autocheckpoint(*db, 0); !r) {
      log::warn(kLogTarget, "store checkpoints stay in its commits: " + r.error().message());
      checkpointer_.reset();
    }
  }
  ~PassCheckpoints() {
    if (!checkpointer_) return;
    checkpointer_->run();
    auto db = state_.db();
    if (!db) return;
    if (auto r = cache::set_autocheckpoint(*db, cache::kDefaultAutocheckpoint); !r)
      log::warn(kLogTarget, "could not give the store its checkpoints back: " + r.error().message());
  }
  PassCheckpoints(const PassCheckpoints&) = delete;
  PassCheckpoints& operator=(const PassCheckpoints&) = delete;

  // After each site; one place checkpoints at a time, the others go on.
  void site_done() {
    if (!checkpointer_ || (done_.fetch_add(1) + 1) % kSitesPerCheckpoint != 0) return;
    std::unique_lock turn(running_, std::try_to_lock);
    if (turn) checkpointer_->run();
  }

 private:
  AppState& state_;
  std::optional<cache::Checkpointer> checkpointer_;
  std::atomic<std::uint64_t> done_{0};
  std::mutex running_;
};

}  // namespace

AppResult<RefreshSummary> sweep(AppHandle& handle, AppState& state) {
  AppSettings settings;
  std::vector<models::AnalyticsSite> sites;
  {
    auto db = state.db();
    if (!db) return std::unexpected(db.error());
    auto s = cache::load_settings(*db);
    if (!s) return std::unexpected(s.error());
    settings = *s;
    auto listed = cache::list_sites(*db);
    if (!listed) return std::unexpected(listed.error());
    sites = std::move(*listed);
  }
  std::uint64_t concurrency = settings.refresh_concurrency == 0 ? 1 : settings.refresh_concurrency;
  Pools pools = concurrency_pools(sites, concurrency);

  // Each site reads its own login, but a login shared by many sites is opened
  // once: what the vault answered for it (fields or error) holds for all of
  // them. The store lock is taken per opening, so the commands of the GUI
  // thread get their turn between logins.
  std::vector<std::pair<models::AnalyticsSite, SharedLogin>> items;
  {
    std::unordered_map<std::string, std::expected<SharedLogin, SecretsError>> opened;
    for (const auto& site : sites) {
      auto it = opened.find(site.credentials);
      if (it == opened.end()) {
        auto db = state.db();
        if (!db) return std::unexpected(db.error());
        auto creds = state.vault().get(*db, site.credentials);
        std::expected<SharedLogin, SecretsError> login =
            creds ? std::expected<SharedLogin, SecretsError>(
                        std::make_shared<const models::ProviderCredentials>(std::move(*creds)))
                  : std::unexpected(std::move(creds.error()));
        it = opened.emplace(site.credentials, std::move(login)).first;
      }
      if (!it->second) {
        log::warn(kLogTarget, "skipping " + site.id + ": credential unavailable: " + it->second.error().message());
        continue;
      }
      items.emplace_back(site, *it->second);
    }
  }
  items = round_robin_by_provider(std::move(items));

  // The places of the pass are threads of its own: the connectors block while
  // they wait on the network, and the run time's workers must stay free for
  // other commands (and for this pass's own caller).
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> refreshed{0};
  PassCheckpoints checkpoints(state);
  auto place = [&] {
    for (;;) {
      std::size_t i = next.fetch_add(1);
      if (i >= items.size()) return;
      const auto& [site, creds] = items[i];
      std::shared_ptr<Permits> pool;
      if (auto it = pools.find(site.provider); it != pools.end()) pool = it->second;
      try {
        if (refresh_one(handle, state, site, *creds, std::move(pool), settings.refresh_interval_secs)) ++refreshed;
      } catch (const std::exception& e) {
        log::warn(kLogTarget, "refresh of " + site.id + " failed: " + e.what());
      } catch (...) {
        log::warn(kLogTarget, "refresh of " + site.id + " failed: unexpected fault");
      }
      checkpoints.site_done();
    }
  };
  std::size_t places = static_cast<std::size_t>(std::min<std::uint64_t>(concurrency, items.size()));
  std::vector<std::thread> threads;
  threads.reserve(places);
  for (std::size_t i = 0; i < places; ++i) {
    try {
      threads.emplace_back(place);
    } catch (const std::exception& e) {
      log::warn(kLogTarget, std::string("could not start a refresh worker: ") + e.what());
      break;
    }
  }
  if (threads.empty()) place();  // no thread could be started: work through the items here
  for (auto& t : threads) t.join();

  RefreshSummary summary;
  summary.total = sites.size();
  summary.refreshed = refreshed.load();
  summary.failed = summary.total - summary.refreshed;
  return summary;
}

namespace {

AppResult<RefreshSummary> sweep_caught(AppHandle& handle, AppState& state) {
  try {
    return sweep(handle, state);
  } catch (const std::exception& e) {
    log::warn(kLogTarget, std::string("refresh pass failed unexpectedly: ") + e.what());
  } catch (...) {
    log::warn(kLogTarget, "refresh pass failed unexpectedly");
  }
  return std::unexpected(
      AppError::internal(with_support("Glimmerdash ran into an internal error. Restart the app, and write to ")));
}

}  // namespace

void sweep_all_sites(AppHandle& handle, AppState& state, PassDone done) {
  // A caller that finds a pass running leaves this continuation with the lock
  // and returns: its thread goes back to the run time, and the lock posts the
  // continuation there when the permit reaches it, in arrival order.
  state.sweep_lock().lock(handle.runtime(),
                          [&handle, &state, done = std::move(done)](runtime::OnePermitLock::Guard guard) {
                            auto result = sweep_caught(handle, state);
                            guard.release();
                            try {
                              done(std::move(result));
                            } catch (...) {
                              // The caller's own handler failed; nobody is left to tell.
                            }
                          });
}

std::optional<AppResult<RefreshSummary>> try_sweep_all_sites(AppHandle& handle, AppState& state) {
  auto guard = state.sweep_lock().try_lock();
  if (!guard) return std::nullopt;
  return sweep(handle, state);
}

AppResult<models::SiteOverviewRow> refresh_site(AppState& state, const std::string& site_id) {
  auto login = load_site_login(state, site_id);
  if (!login) return std::unexpected(login.error());
  const models::AnalyticsSite& site = login->site;
  const models::ProviderCredentials& creds = login->creds;
  auto stored = refresh_overview_ranges(state, site, creds);
  if (!stored) return std::unexpected(stored.error());
  models::SiteOverviewRow row;
  {
    auto db = state.db();
    if (!db) return std::unexpected(db.error());
    auto settings = cache::load_settings(*db);
    if (!settings) return std::unexpected(settings.error());
    auto built = build_row(*db, site, settings->refresh_interval_secs);
    if (!built) return std::unexpected(built.error());
    row = std::move(*built);
  }
  if (stored->stored == 0 && !row.last_fetched && stored->last_error)
    return std::unexpected(AppError::from(*stored->last_error));
  return row;
}

}  // namespace glimmerdash::commands::analytics
