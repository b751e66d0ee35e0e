// One site's live numbers: a full snapshot of any period (cached as a fallback)
// and its visitors online.
#include "commands/analytics.hpp"
#include "commands/site_access.hpp"
#include "log/log.hpp"
#include "providers/providers.hpp"
#include "state/state.hpp"

namespace glimmerdash::commands::analytics {

AppResult<models::AnalyticsSnapshot> fetch_snapshot(AppState& state, const std::string& site_id,
                                                    const models::DateRange& range) {
  // A custom range is checked against the local date before any network or store work. The created
  // window is discarded, and only its error matters.
  auto today = models::local_today();
  if (range.kind == models::DateRange::Kind::Custom) {
    auto w = models::CustomWindow::create(range.window.start, range.window.end, today);
    if (!w) return std::unexpected(w.error());
  }
  // Site and login are read under one lock, which is released before the service is called, so the
  // fetch runs without the store lock.
  auto login = load_site_login(state, site_id);
  if (!login) return std::unexpected(login.error());
  const models::AnalyticsSite& site = login->site;
  const models::ProviderCredentials& creds = login->creds;
  auto connector = providers::connector_for(site.provider);
  if (!connector) return std::unexpected(AppError::from(connector.error()));
  auto snap = (*connector)->fetch_snapshot(state.http(), site, creds, range, models::SnapshotDetail::Full);
  // The lock is taken only after the fetch returns. If taking it fails, that error is returned
  // even when the fetch succeeded.
  auto db = state.db();
  if (!db) return std::unexpected(db.error());
  if (snap) {
    // The snapshot and the site's stamp are stored together or not at all.
    auto tx = cache::Transaction::begin(*db);
    if (!tx) return std::unexpected(tx.error());
    if (auto r = cache::put_snapshot(*db, *snap); !r) return std::unexpected(r.error());
    if (auto r = cache::touch_last_fetched(*db, site.id, snap->fetched_at); !r) return std::unexpected(r.error());
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    return std::move(*snap);
  }
  // After a failed fetch, the cache is tried for the same range at full detail. A cache read error
  // wins over the fetch error, and a cache miss returns the fetch error.
  auto cached = cache::get_snapshot(*db, site_id, range, models::SnapshotDetail::Full);
  if (!cached) return std::unexpected(cached.error());
  if (!*cached) return std::unexpected(AppError::from(snap.error()));
  log::warn(kLogTarget, "serving cached " + range.fmt() + " snapshot for " + site_id + ": " + snap.error().message());
  return std::move(**cached);
}

AppResult<std::optional<std::uint32_t>> fetch_visitors_online(AppState& state, const std::string& site_id) {
  auto loaded = load_site(state, site_id);
  if (!loaded) return std::unexpected(loaded.error());
  const models::AnalyticsSite& site = *loaded;
  auto connector = providers::connector_for(site.provider);
  if (!connector) return std::unexpected(AppError::from(connector.error()));
  // A service without a visitors-online count answers an empty value rather than an error, and no
  // login is read.
  if (!(*connector)->capabilities().supports_visitors_online) return std::optional<std::uint32_t>{};
  models::ProviderCredentials creds;
  {
    auto db = state.db();
    if (!db) return std::unexpected(db.error());
    auto c = state.vault().get(*db, site.credentials);
    if (!c) return std::unexpected(AppError::from(c.error()));
    creds = std::move(*c);
  }
  auto online = (*connector)->fetch_visitors_online(state.http(), site, creds);
  if (!online) return std::unexpected(AppError::from(online.error()));
  return *online;
}

}  // namespace glimmerdash::commands::analytics
