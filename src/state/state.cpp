/*
 * Keeps the locks that commands and background tasks share. FlowRegistry holds at most one
 * sign-in's cancel signal: a new sign-in signals the one it replaces, and a finished one removes
 * only its own signal. AppState::db() hands out a DbGuard that keeps the store mutex until it is
 * destroyed. If a guard dies while an exception unwinds, it marks the store lock broken, and every
 * later db() call fails.
 */
#include "state/state.hpp"

#include "cache/sql.hpp"
#include "log/log.hpp"

namespace glimmerdash {
namespace {
constexpr std::string_view kTarget = "glimmerdash_lib::state";
constexpr const char* kSignInPoisoned = "the sign-in lock was poisoned";
}  // namespace

// ---- FlowRegistry --------------------------------------------------------------

std::expected<void, std::string> FlowRegistry::install(std::shared_ptr<runtime::Notify> cancel) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return std::unexpected(std::string(kSignInPoisoned));
  // A sign-in that is still registered is superseded: tell it to stop.
  if (slot_ && slot_ != cancel) slot_->notify_one();
  slot_ = std::move(cancel);
  return {};
}

std::expected<std::shared_ptr<runtime::Notify>, std::string> FlowRegistry::start() {
  auto cancel = std::make_shared<runtime::Notify>();
  // The signal is always new, so install() signals any earlier sign-in that is still registered.
  if (auto r = install(cancel); !r) return std::unexpected(r.error());
  return cancel;
}

void FlowRegistry::clear(const std::shared_ptr<runtime::Notify>& cancel) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return;
  // Pointers are compared, so a superseded sign-in that finishes late leaves the newer signal in
  // place.
  if (slot_ && slot_ == cancel) slot_.reset();
}

std::expected<void, std::string> FlowRegistry::cancel() {
  std::lock_guard lock(mutex_);
  if (poisoned_) return std::unexpected(std::string(kSignInPoisoned));
  if (auto running = std::move(slot_)) {
    slot_.reset();
    // The slot is emptied before the signal is sent, so that sign-in's later clear() finds nothing
    // to remove.
    running->notify_one();
  }
  return {};
}

// ---- DbGuard ---------------------------------------------------------------------

DbGuard::~DbGuard() {
  // Unwinding through a holder means its statements may have stopped halfway;
  // nobody may trust the connection after that.
  if (lock_.owns_lock() && poisoned_ && std::uncaught_exceptions() > uncaught_) {
    // uncaught_ was counted when the guard was built, so only an exception thrown while it held
    // the lock counts. A moved-from guard owns no lock and never marks.
    poisoned_->store(true);
  }
}

// ---- AppState --------------------------------------------------------------------

AppState::AppState(sqlite3* db, std::shared_ptr<providers::http::HttpClient> http, secrets::SecretStore vault)
    : db_(db), http_(std::move(http)), vault_(std::move(vault)) {}

AppState::~AppState() {
  if (db_) {
    cache::release_kept_statements(db_);
    sqlite3_close_v2(db_);
  }
}

std::expected<DbGuard, AppError> AppState::db() {
  std::unique_lock lock(db_mutex_);
  if (db_poisoned_) {
    // The warning is logged after the store mutex is released, so other threads do not wait on it.
    lock.unlock();
    log::warn(kTarget, "the local cache lock was poisoned");
    return std::unexpected(
        AppError::internal(with_support("Glimmerdash ran into an internal error. Restart the app, and write to ")));
  }
  return DbGuard(std::move(lock), db_, &db_poisoned_);
}

}  // namespace glimmerdash
