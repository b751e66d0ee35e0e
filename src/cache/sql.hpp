#pragma once
// Thin helpers over the SQLite C interface: a prepared statement that finalises
// itself, typed binds and column reads that fail instead of coercing, and a
// transaction that rolls back unless committed. Every failure is an AppError
// (Database); nothing here logs.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "error/error.hpp"

namespace glimmerdash::cache {

// The database error text for the connection's last failure: message and
// extended result code.
std::string describe(sqlite3* db);
std::string describe(sqlite3* db, int rc);
// AppError::Database carrying describe(db, rc).
AppError db_error(sqlite3* db, int rc);

// True when rc (an extended result code) is a constraint violation.
inline bool is_constraint(int rc) { return (rc & 0xff) == SQLITE_CONSTRAINT; }

// Runs one or more statements with no parameters and no rows of interest.
AppResult<void> exec(sqlite3* db, const char* sql);

class Statement {
 public:
  static AppResult<Statement> prepare(sqlite3* db, std::string_view sql);
  // The same text prepared once per connection: the statement is kept with
  // the connection when this object ends (reset, its bindings cleared) and
  // handed out again for the same text. A text whose kept statement is still
  // in use (a nested read) gets a fresh one. Preparing costs more than most
  // of the store's reads.
  static AppResult<Statement> prepare_kept(sqlite3* db, std::string_view sql);
  Statement(Statement&& o) noexcept : db_(o.db_), stmt_(o.stmt_), kept_(o.kept_) { o.stmt_ = nullptr; }
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // Parameters are 1-based, as in the SQL text (?1, ?2, ...).
  AppResult<void> bind(int index, std::string_view text);
  AppResult<void> bind(int index, std::int64_t value);
  AppResult<void> bind_blob(int index, std::span<const std::uint8_t> bytes);
  AppResult<void> bind_null(int index);

  // true: a row is ready; false: done. A failure carries the step's error.
  AppResult<bool> step();
  // Steps to the end; for statements without rows.
  AppResult<void> run();

  // Column reads of the current row. Each insists on the stored type (a text
  // column holding a number fails), like a strict row mapper.
  AppResult<std::string> text(int column) const;
  AppResult<std::optional<std::string>> optional_text(int column) const;
  // The same without a copy: valid until the next step, reset or end.
  AppResult<std::string_view> text_view(int column) const;
  AppResult<std::int64_t> integer(int column) const;
  AppResult<std::vector<std::uint8_t>> blob(int column) const;
  // Index of the result column with this name.
  AppResult<int> column_index(std::string_view name) const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt, bool kept = false) : db_(db), stmt_(stmt), kept_(kept) {}
  AppResult<void> check_bind(int rc) const;
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  bool kept_;
};

// Finalises the statements kept for this connection. Call it before closing
// the connection: a kept statement would otherwise hold the closed
// connection's memory until the process ends.
void release_kept_statements(sqlite3* db);
// How many statements are kept for this connection (tests).
std::size_t kept_statement_count(sqlite3* db);

// BEGIN DEFERRED on creation; rolled back on destruction unless committed.
class Transaction {
 public:
  static AppResult<Transaction> begin(sqlite3* db);
  Transaction(Transaction&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  AppResult<void> commit();
  // Rolls back now (an error of the rollback itself is ignored).
  void rollback();

 private:
  explicit Transaction(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// Rolls back the open transaction, if the connection is inside one; errors ignored.
void rollback_if_open(sqlite3* db);

}  // namespace glimmerdash::cache
