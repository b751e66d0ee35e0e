/*
 * Wraps the SQLite C interface in calls that return AppResult. A Statement owns one prepared
 * statement and finalises it on destruction. One obtained through prepare_kept is instead reset
 * and parked in a process-wide table, keyed by connection and SQL text, to be handed out again.
 * release_kept_statements empties that table for one connection. Column reads check that a row is
 * current and that the stored type matches before touching the value. Transaction runs BEGIN
 * DEFERRED and COMMIT through kept statements and rolls back whenever it ends without a successful
 * commit.
 */
#include "cache/sql.hpp"

#include <limits>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace glimmerdash::cache {
namespace {

// The transparent hash lets find look up a string_view of SQL text without building a std::string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// The idle kept statements of every connection, by SQL text. A slot holding
// nullptr is a text whose statement is out in use. A connection has an entry
// from its first kept statement until release_kept_statements.
struct KeptStatements {
  std::mutex mutex;
  std::unordered_map<sqlite3*, std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>>> idle;
};

KeptStatements& kept() {
  // Never destroyed: a statement may end during the process's exit.
  static auto* k = new KeptStatements;
  return *k;
}

// Names of SQLite's fundamental datatypes, used in column type errors; any other value reads as
// Unknown.
const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    case SQLITE_NULL: return "Null";
  }
  return "Unknown";
}

}  // namespace

// Example: rc 5, when the connection's last code is also 5, yields that connection's message
// followed by " (code 5)".
std::string describe(sqlite3* db, int rc) {
  std::string text;
  const char* msg = db ? sqlite3_errmsg(db) : nullptr;
  // The connection's message belongs to its last call; when rc is not that
  // call's code, the generic text of rc is the honest one.
  if (msg && db && sqlite3_extended_errcode(db) == rc) {
    text = msg;
  } else {
    text = sqlite3_errstr(rc);
  }
  text += " (code " + std::to_string(rc) + ")";
  return text;
}

// With a null connection, the code reported is SQLITE_ERROR.
std::string describe(sqlite3* db) { return describe(db, db ? sqlite3_extended_errcode(db) : SQLITE_ERROR); }

AppError db_error(sqlite3* db, int rc) { return AppError::database(describe(db, rc)); }

// Runs the text statement by statement and stops at the first failure. SQLite's message is freed
// with sqlite3_free, as sqlite3_exec requires. The appended code is the connection's extended
// code, not rc.
AppResult<void> exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string text = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    return std::unexpected(AppError::database(text + " (code " + std::to_string(sqlite3_extended_errcode(db)) + ")"));
  }
  return {};
}

AppResult<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // sqlite3_prepare_v2 takes the length as an int, so longer text is refused before the cast.
  if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(AppError::database("statement too long"));
  }
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(db_error(db, sqlite3_extended_errcode(db)));
  }
  // Text holding only whitespace or comments prepares with a null handle. It is refused, so a
  // returned Statement always holds one.
  if (!stmt) return std::unexpected(AppError::database("empty statement"));
  return Statement(db, stmt);
}

// Takes the idle statement for this text and leaves nullptr in its slot to mark it out. Otherwise
// it prepares a fresh statement flagged as kept. k.idle[db] creates the connection's entry, which
// is what lets the destructor park statements. The lock is released before preparing.
AppResult<Statement> Statement::prepare_kept(sqlite3* db, std::string_view sql) {
  {
    auto& k = kept();
    std::lock_guard lock(k.mutex);
    auto& texts = k.idle[db];
    if (auto it = texts.find(sql); it != texts.end() && it->second) {
      return Statement(db, std::exchange(it->second, nullptr), true);
    }
  }
  auto fresh = prepare(db, sql);
  if (fresh) fresh->kept_ = true;
  return fresh;
}

// A kept statement returns to its slot only if the connection still has an entry and the slot is
// empty. Otherwise it is finalised: for example, a second statement with the same text, or one
// whose connection was already released.
Statement::~Statement() {
  if (!stmt_) return;
  if (kept_) {
    // Reset at once: a statement left mid-way holds its read transaction.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    auto& k = kept();
    std::lock_guard lock(k.mutex);
    if (auto c = k.idle.find(db_); c != k.idle.end()) {
      // The key is the text SQLite stored when preparing, which is the same text prepare_kept
      // looked up.
      const char* text = sqlite3_sql(stmt_);
      auto [it, added] = c->second.try_emplace(text ? text : "", nullptr);
      if (!it->second) {
        it->second = stmt_;
        return;
      }
    }
  }
  sqlite3_finalize(stmt_);
}

// The map is moved out under the lock and finalised after the lock is released. Statements that
// are out are skipped; with the entry gone, their destructors finalise them.
void release_kept_statements(sqlite3* db) {
  std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>> texts;
  {
    auto& k = kept();
    std::lock_guard lock(k.mutex);
    auto c = k.idle.find(db);
    if (c == k.idle.end()) return;
    texts = std::move(c->second);
    k.idle.erase(c);
  }
  for (auto& [text, stmt] : texts)
    if (stmt) sqlite3_finalize(stmt);
}

// Counts idle statements only; statements that are out sit as nullptr slots and are not counted.
std::size_t kept_statement_count(sqlite3* db) {
  auto& k = kept();
  std::lock_guard lock(k.mutex);
  auto c = k.idle.find(db);
  if (c == k.idle.end()) return 0;
  std::size_t n = 0;
  for (const auto& [text, stmt] : c->second) n += stmt != nullptr;
  return n;
}

AppResult<void> Statement::check_bind(int rc) const {
  if (rc != SQLITE_OK) return std::unexpected(db_error(db_, rc));
  return {};
}

AppResult<void> Statement::bind(int index, std::string_view text) {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(db_error(db_, SQLITE_TOOBIG));
  }
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive the call.
  return check_bind(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
}

AppResult<void> Statement::bind(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

AppResult<void> Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(db_error(db_, SQLITE_TOOBIG));
  }
  // A zero-length blob must still be a blob, not NULL.
  static const std::uint8_t kEmpty = 0;
  const void* data = bytes.empty() ? &kEmpty : bytes.data();
  return check_bind(sqlite3_bind_blob(stmt_, index, data, static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
}

AppResult<void> Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

// Any code other than ROW or DONE is an error, described by the connection's extended code.
AppResult<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(db_error(db_, sqlite3_extended_errcode(db_)));
}

AppResult<void> Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

namespace {
AppError column_type_error(sqlite3_stmt* stmt, int column, int type) {
  const char* name = sqlite3_column_name(stmt, column);
  return AppError::database("invalid column type " + std::string(type_name(type)) + " at index " +
                            std::to_string(column) + ", name " + (name ? name : "?"));
}
AppError column_range_error(sqlite3_stmt* stmt, int column) {
  // Tells an index outside the statement's columns apart from a valid index read while no row is
  // current.
  if (column < 0 || column >= sqlite3_column_count(stmt)) {
    return AppError::database("invalid column index " + std::to_string(column));
  }
  return AppError::database("no row");
}
// sqlite3_data_count is 0 unless a row is current, so reads before step, after DONE or after a
// reset fail here.
bool column_ok(sqlite3_stmt* stmt, int column) {
  return column >= 0 && column < sqlite3_data_count(stmt);
}
}  // namespace

AppResult<std::string_view> Statement::text_view(int column) const {
  if (!column_ok(stmt_, column)) return std::unexpected(column_range_error(stmt_, column));
  int type = sqlite3_column_type(stmt_, column);
  if (type != SQLITE_TEXT) return std::unexpected(column_type_error(stmt_, column, type));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  int n = sqlite3_column_bytes(stmt_, column);
  if (!p) return std::unexpected(db_error(db_, SQLITE_NOMEM));
  return std::string_view(p, static_cast<std::size_t>(n));
}

AppResult<std::string> Statement::text(int column) const {
  auto v = text_view(column);
  if (!v) return std::unexpected(v.error());
  return std::string(*v);
}

AppResult<std::optional<std::string>> Statement::optional_text(int column) const {
  if (!column_ok(stmt_, column)) return std::unexpected(column_range_error(stmt_, column));
  // NULL becomes an empty optional; any other non-text type still fails inside text.
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::string>{};
  auto t = text(column);
  if (!t) return std::unexpected(t.error());
  return std::optional<std::string>(std::move(*t));
}

AppResult<std::int64_t> Statement::integer(int column) const {
  if (!column_ok(stmt_, column)) return std::unexpected(column_range_error(stmt_, column));
  int type = sqlite3_column_type(stmt_, column);
  if (type != SQLITE_INTEGER) return std::unexpected(column_type_error(stmt_, column, type));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

AppResult<std::vector<std::uint8_t>> Statement::blob(int column) const {
  if (!column_ok(stmt_, column)) return std::unexpected(column_range_error(stmt_, column));
  int type = sqlite3_column_type(stmt_, column);
  // TEXT is accepted as well and returned as its bytes.
  if (type != SQLITE_BLOB && type != SQLITE_TEXT) return std::unexpected(column_type_error(stmt_, column, type));
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  int n = sqlite3_column_bytes(stmt_, column);
  // A zero-length value yields a null pointer, so the empty case is settled before the null check
  // is read as out of memory.
  if (n == 0) return std::vector<std::uint8_t>{};
  if (!p) return std::unexpected(db_error(db_, SQLITE_NOMEM));
  return std::vector<std::uint8_t>(p, p + n);
}

// Returns the first column whose name matches exactly, case-sensitively.
AppResult<int> Statement::column_index(std::string_view name) const {
  int n = sqlite3_column_count(stmt_);
  for (int i = 0; i < n; ++i) {
    const char* c = sqlite3_column_name(stmt_, i);
    if (c && name == c) return i;
  }
  return std::unexpected(AppError::database("invalid column name: " + std::string(name)));
}

void rollback_if_open(sqlite3* db) {
  // sqlite3_get_autocommit returns 0 inside a transaction, so ROLLBACK is sent only then.
  if (db && !sqlite3_get_autocommit(db)) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

namespace {
// Runs a statement without parameters or rows, kept prepared: a refresh
// begins and commits thousands of transactions, and preparing the text each
// time cost as much as beginning. The error reads as exec's does.
AppResult<void> exec_kept(sqlite3* db, std::string_view sql) {
  auto st = Statement::prepare_kept(db, sql);
  if (!st) return std::unexpected(st.error());
  return st->run();
}
}  // namespace

AppResult<Transaction> Transaction::begin(sqlite3* db) {
  if (auto r = exec_kept(db, "BEGIN DEFERRED"); !r) return std::unexpected(r.error());
  return Transaction(db);
}

Transaction::~Transaction() { rollback(); }

// After a failed COMMIT the transaction is rolled back and db_ is cleared. A second commit then
// reports "already finished", and the destructor does nothing.
AppResult<void> Transaction::commit() {
  if (!db_) return std::unexpected(AppError::database("transaction already finished"));
  // The statement is reset before a failure's rollback below.
  auto r = exec_kept(db_, "COMMIT");
  if (!r) {
    rollback_if_open(db_);
    db_ = nullptr;
    return r;
  }
  db_ = nullptr;
  return {};
}

// Clearing db_ makes later calls, and the destructor's call, do nothing.
void Transaction::rollback() {
  if (db_) {
    rollback_if_open(db_);
    db_ = nullptr;
  }
}

}  // namespace glimmerdash::cache
