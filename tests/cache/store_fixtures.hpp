/*
 * Provides test scaffolding around the store. FolderHandle stands in for the desktop handle and
 * answers only its data-folder query. LogRecorder captures log output for as long as it lives.
 * RawDb gives a bare SQLite connection for building or checking files without the store's own
 * code. OpenedStore is a gtest fixture that opens a store in a fresh temporary folder before each
 * test. LogRecorder and RawDb undo in their destructors what their constructors set up, so each
 * must not outlive the test that made it.
 */
#pragma once
// Shared by the store, vault and state tests: a desktop handle that only knows
// its data folder, a log recorder, and raw SQLite helpers for building files
// by hand.
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache/cache.hpp"
#include "cache/sql.hpp"
#include "log/log.hpp"
#include "state/handle.hpp"
#include "support/temp_dir.hpp"

namespace glimmerdash::testing {

// Only app_data_dir carries data and the other queries return empty or succeed without effect.
// state() and runtime() abort the process, so this handle suits only code that never reaches into
// app state or the runtime.
class FolderHandle : public AppHandle {
 public:
  // The folder is held as an expected value, so a test can make app_data_dir fail with a message
  // of its own choosing.
  explicit FolderHandle(std::expected<std::filesystem::path, std::string> dir) : dir_(std::move(dir)) {}
  std::expected<std::filesystem::path, std::string> app_data_dir() const override { return dir_; }
  std::optional<std::filesystem::path> download_dir() const override { return std::nullopt; }
  std::optional<std::filesystem::path> home_dir() const override { return std::nullopt; }
  std::expected<void, std::string> emit(std::string_view, const nlohmann::ordered_json&) override { return {}; }
  void tray_update() override {}
  std::expected<void, std::string> open_url(std::string_view) override { return {}; }
  std::expected<void, std::string> reveal_file(const std::filesystem::path&) override { return {}; }
  std::expected<void, AppError> send_test_notification() override { return {}; }
  AppState& state() override { std::abort(); }
  runtime::Runtime& runtime() override { std::abort(); }

 private:
  std::expected<std::filesystem::path, std::string> dir_;
};

// The target and message are copied into owned strings because the sink receives string_views that
// need not outlive the callback.
struct LogLine {
  log::Level level;
  std::string target;
  std::string message;
};

// Records every log line while alive.
class LogRecorder {
 public:
  LogRecorder() {
    // The sink captures this. The mutex member makes the recorder neither copyable nor movable, so
    // that address stays valid until the destructor clears the sink. The lock serialises lines
    // that arrive from other threads.
    log::set_sink([this](log::Level level, std::string_view target, std::string_view message) {
      std::lock_guard lock(mutex_);
      lines_.push_back({level, std::string(target), std::string(message)});
    });
  }
  // An empty sink replaces whatever sink was set before, rather than restoring it, and stops later
  // log calls from reaching a destroyed recorder.
  ~LogRecorder() { log::set_sink({}); }
  // Returns a copy taken under the lock, so callers can iterate without holding it.
  std::vector<LogLine> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> messages(log::Level level) const {
    std::vector<std::string> out;
    for (const auto& l : lines()) {
      if (l.level == level) out.push_back(l.message);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
};

// A plain connection for building or inspecting a file outside the store code.
class RawDb {
 public:
  explicit RawDb(const std::filesystem::path& file) {
    // A failed open is only a non-fatal gtest failure, and construction carries on.
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << "cannot open " << file;
  }
  ~RawDb() {
    // Statements the cache code kept for this connection are released first, because sqlite3_close
    // returns SQLITE_BUSY while prepared statements stay unfinalized.
    cache::release_kept_statements(db_);
    sqlite3_close(db_);
  }
  // Copying would let two destructors close the same handle.
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;
  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      ADD_FAILURE() << "sql failed: " << (err ? err : "?") << "\n" << sql;
    }
    // sqlite3_free accepts a null pointer, so it is called whether or not an error message was
    // set.
    sqlite3_free(err);
  }
  // First column of every row, as text ("NULL" for null).
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "prepare failed: " << sqlite3_errmsg(db_) << "\n" << sql;
      return out;
    }
    // Stepping stops at the first result that is not a row, so an error part-way through yields
    // just the rows read so far.
    while (sqlite3_step(st) == SQLITE_ROW) {
      const auto* t = sqlite3_column_text(st, 0);
      out.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
    }
    sqlite3_finalize(st);
    return out;
  }
  // Returns the sentinel "<no row>" when the query gives nothing, so a test can tell an empty
  // result from an empty string.
  std::string scalar(const std::string& sql) {
    auto c = column(sql);
    return c.empty() ? std::string("<no row>") : c.front();
  }
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

inline std::filesystem::perms mode_of(const std::filesystem::path& p) {
  // Masking drops file-type bits so the result compares directly against permission sets. status
  // follows symlinks.
  return std::filesystem::status(p).permissions() & std::filesystem::perms::mask;
}

// A test with a freshly opened store in a folder of its own.
class OpenedStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp skips the test body, leaving db null.
    auto c = cache::open(tmp_.path());
    ASSERT_TRUE(c) << c.error().debug();
    conn_ = std::move(*c);
    // db is borrowed from conn_, which owns and closes the connection.
    db = conn_.get();
  }

  // tmp_ is declared first, so it is destroyed after conn_ and the folder outlives the open
  // connection.
  TempDir tmp_;
  cache::Connection conn_;
  sqlite3* db = nullptr;
};

}  // namespace glimmerdash::testing
