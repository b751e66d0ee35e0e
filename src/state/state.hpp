#pragma once
// The resources shared by every command and background task.
#include <atomic>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>

#include <sqlite3.h>

#include "error/error.hpp"
#include "providers/http/client.hpp"
#include "runtime/runtime.hpp"
#include "secrets/secrets.hpp"

namespace glimmerdash {

class AppHandle;

// The running browser sign-in's cancel signal, if any.
class FlowRegistry {
 public:
  // Installs the signal of a new sign-in (replacing none).
  // A sign-in still registered is signalled once so that it stops.
  std::expected<void, std::string> install(std::shared_ptr<runtime::Notify> cancel);
  // Registers a new sign-in: makes its cancel signal and installs it.
  std::expected<std::shared_ptr<runtime::Notify>, std::string> start();
  // Empties the slot when it still holds this sign-in's signal.
  void clear(const std::shared_ptr<runtime::Notify>& cancel);
  // Takes the signal out and signals it once; error text when the lock is broken.
  std::expected<void, std::string> cancel();
  bool poisoned() const { return poisoned_.load(); }
  void mark_poisoned() { poisoned_ = true; }  // for tests of the broken-lock path

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<runtime::Notify> slot_;
  std::atomic<bool> poisoned_{false};
};

// Exclusive access to the store connection; released on destruction. A guard
// destroyed while an exception unwinds its holder marks the lock broken.
class DbGuard {
 public:
  DbGuard(std::unique_lock<std::mutex> lock, sqlite3* db, std::atomic<bool>* poisoned)
      : lock_(std::move(lock)), db_(db), poisoned_(poisoned) {}
  DbGuard(DbGuard&&) = default;
  ~DbGuard();
  sqlite3* get() const { return db_; }
  operator sqlite3*() const { return db_; }

 private:
  std::unique_lock<std::mutex> lock_;
  sqlite3* db_;
  std::atomic<bool>* poisoned_;
  int uncaught_ = std::uncaught_exceptions();
};

class AppState {
 public:
  // Opens and migrates the store, builds the HTTP client, derives the vault key.
  static std::expected<std::unique_ptr<AppState>, AppError> create(const AppHandle& handle);
  // The same with the machine-identifier files given (tests).
  static std::expected<std::unique_ptr<AppState>, AppError> create(const AppHandle& handle,
                                                                   const secrets::MachineIdSources& machine_id);
  // For tests: assemble from parts already made. Takes ownership of `db`.
  AppState(sqlite3* db, std::shared_ptr<providers::http::HttpClient> http, secrets::SecretStore vault);
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Blocks while another thread holds the connection. Broken lock: warning and Internal.
  std::expected<DbGuard, AppError> db();
  // Marks the store lock broken for the rest of the program's life.
  void poison_db_lock() { db_poisoned_ = true; }

  const providers::http::HttpClient& http() const { return *http_; }
  std::shared_ptr<providers::http::HttpClient> http_shared() const { return http_; }
  const secrets::SecretStore& vault() const { return vault_; }
  FlowRegistry& flows() { return flows_; }
  runtime::Notify& refresh_notify() { return *refresh_notify_; }
  std::shared_ptr<runtime::Notify> refresh_notify_shared() { return refresh_notify_; }
  runtime::OnePermitLock& sweep_lock() { return sweep_lock_; }

 private:
  std::mutex db_mutex_;
  sqlite3* db_;
  std::atomic<bool> db_poisoned_{false};
  std::shared_ptr<providers::http::HttpClient> http_;
  secrets::SecretStore vault_;
  FlowRegistry flows_;
  std::shared_ptr<runtime::Notify> refresh_notify_ = std::make_shared<runtime::Notify>();
  runtime::OnePermitLock sweep_lock_;
};

}  // namespace glimmerdash
