// The store's questions and changes: each binds every value as a parameter
// of a statement kept prepared with the connection, and converts rows into
// the shared records.
#include <sodium.h>

#include <array>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "cache/cache.hpp"
#include "log/log.hpp"

namespace glimmerdash::cache {
namespace {

constexpr std::string_view kTarget = "glimmerdash_lib::cache";

// Every site read starts from this text and appends its own WHERE or ORDER BY; the columns are
// later found by name, not by position.
constexpr std::string_view kSiteColumns =
    "SELECT id, provider, provider_site_id, name, domain, credential_ref, is_favorite, last_fetched FROM sites";

// Returns the error of any expected-like result from the enclosing function; a successful value is
// discarded.
#define TRY(expr)                                              \
  do {                                                         \
    if (auto _r = (expr); !_r) return std::unexpected(_r.error()); \
  } while (0)

// Binds the given texts in order to parameters ?1, ?2 and on; callers bind any further numbered
// parameters themselves, as insert_site does with ?7 and ?8 after six texts.
AppResult<Statement> prepare_bound(sqlite3* db, std::string_view sql, std::initializer_list<std::string_view> texts) {
  auto st = Statement::prepare_kept(db, sql);
  if (!st) return st;
  int i = 1;
  for (auto t : texts) {
    if (auto r = st->bind(i++, t); !r) return std::unexpected(r.error());
  }
  return st;
}

// Steps once: no row gives an empty optional, a row's first column is decoded as JSON, and text
// that does not decode is a Serialization error.
AppResult<std::optional<AnalyticsSnapshot>> read_snapshot_row(Statement& st) {
  auto row = st.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<AnalyticsSnapshot>{};
  auto payload = st.text_view(0);
  if (!payload) return std::unexpected(payload.error());
  auto snap = models::snapshot_from_json_text(*payload);
  if (!snap) return std::unexpected(AppError::serialization(snap.error()));
  return std::optional<AnalyticsSnapshot>(std::move(*snap));
}

// With is_transparent and std::equal_to<> the map can be searched with a string_view key without
// building a std::string first.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Decoded newest snapshots, by site and period, each with the payload text it
// was decoded from. Decoding depends on the text alone, so an entry whose
// text equals the row's text is that row's snapshot; a stored change gives
// another text and a fresh decode. Comparing the texts costs a fraction of
// decoding them, and the overview reads the same rows every time.
class SnapshotMemo {
 public:
  // Null means decode: either there is no entry for the key, or the entry was made from other
  // text.
  std::shared_ptr<const AnalyticsSnapshot> find(std::string_view key, std::string_view payload) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.payload != payload) return nullptr;
    return it->second.snapshot;
  }

  // Any old entry for the key leaves first with its bytes, so bytes_ counts each stored payload
  // once.
  void put(std::string_view key, std::string_view payload, std::shared_ptr<const AnalyticsSnapshot> snapshot) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it != entries_.end()) {
      bytes_ -= it->second.payload.size();
      entries_.erase(it);
    }
    // Bounded: past the bounds everything is dropped and read again.
    if (entries_.size() >= kMaxEntries || bytes_ + payload.size() > kMaxBytes) {
      // Example: with 31 MiB counted, a 2 MiB payload clears every entry and is then stored alone,
      // leaving bytes_ at 2 MiB.
      entries_.clear();
      bytes_ = 0;
    }
    // A single payload over the byte bound is never kept, so its reads decode it each time.
    if (payload.size() > kMaxBytes) return;
    bytes_ += payload.size();
    entries_.emplace(std::string(key), Entry{std::string(payload), std::move(snapshot)});
  }

 private:
  // Enough for the three overview periods of a thousand sites.
  static constexpr std::size_t kMaxEntries = 4096;
  // 32 MiB of payload text, counted by the texts alone, not by the decoded snapshots.
  static constexpr std::size_t kMaxBytes = 32u << 20;
  struct Entry {
    std::string payload;
    std::shared_ptr<const AnalyticsSnapshot> snapshot;
  };
  std::mutex mutex_;
  // Keyed by memo_key text, each entry holding the payload it was decoded from and the shared
  // snapshot.
  std::unordered_map<std::string, Entry, TextHash, std::equal_to<>> entries_;
  std::size_t bytes_ = 0;
};

// One memo for the process: its keys hold no connection or file, so every connection shares it,
// and a hit still needs the same text.
SnapshotMemo& latest_memo() {
  // Never destroyed: readers may run while the process exits.
  static auto* memo = new SnapshotMemo;
  return *memo;
}

// The memo's key of a site's period.
std::string memo_key(std::string_view site_id, std::string_view period) {
  // Example: site "abc" and period "p" give "abc\np".
  std::string key;
  key.reserve(site_id.size() + 1 + period.size());
  key.append(site_id).push_back('\n');
  key.append(period);
  return key;
}

// Reads rows until the statement is done: column 0 is the observation time and column 1 the count;
// a negative count cannot become unsigned and is a Database error.
AppResult<std::vector<ObservationRow>> read_observations(Statement& st) {
  std::vector<ObservationRow> out;
  for (;;) {
    auto row = st.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    auto at = st.text(0);
    if (!at) return std::unexpected(at.error());
    auto count = st.integer(1);
    if (!count) return std::unexpected(count.error());
    if (*count < 0) {
      return std::unexpected(AppError::database("out of range value " + std::to_string(*count) +
                                                " at index 1, name visitors_today"));
    }
    out.push_back({std::move(*at), static_cast<std::uint64_t>(*count)});
  }
}

}  // namespace

// sodium_init runs once, on the first call, through the function-local static; its result is not
// checked.
std::string new_uuid_v4() {
  static const int init = sodium_init();
  (void)init;
  std::array<unsigned char, 16> b{};
  randombytes_buf(b.data(), b.size());
  // The high nibble of byte 6 becomes 4, the version.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  // The two top bits of byte 8 become 10, the variant.
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 hex digits, 36
    // characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0f]);
  }
  return out;
}

// ---- Sites -------------------------------------------------------------------

namespace {

// Where the site columns are in a statement's result.
struct SiteColumns {
  int id, provider, provider_site_id, name, domain, credential_ref, is_favorite, last_fetched;
};

// Finds each of the eight site columns by name; a statement without one of them is an error, and
// no site is built.
AppResult<SiteColumns> site_columns(const Statement& row) {
  SiteColumns c{};
  for (auto [name, into] : {std::pair{"id", &c.id}, std::pair{"provider", &c.provider},
                            std::pair{"provider_site_id", &c.provider_site_id}, std::pair{"name", &c.name},
                            std::pair{"domain", &c.domain}, std::pair{"credential_ref", &c.credential_ref},
                            std::pair{"is_favorite", &c.is_favorite}, std::pair{"last_fetched", &c.last_fetched}}) {
    auto i = row.column_index(name);
    if (!i) return std::unexpected(i.error());
    *into = *i;
  }
  return c;
}

// Reads the current row at the positions from site_columns; each text is copied out of the row
// into the record.
AppResult<AnalyticsSite> site_from_columns(const Statement& row, const SiteColumns& c) {
  AnalyticsSite site;
  auto text_of = [&](int column, std::string& into) -> AppResult<void> {
    auto t = row.text_view(column);
    if (!t) return std::unexpected(t.error());
    into.assign(t->data(), t->size());
    return {};
  };
  TRY(text_of(c.id, site.id));
  {
    auto provider = row.text_view(c.provider);
    if (!provider) return std::unexpected(provider.error());
    auto p = models::provider_from_str(*provider);
    // An unknown provider text in a row is reported as a Database error carrying the parse error's
    // message.
    if (!p) {
      return std::unexpected(AppError::database("conversion error from type Text at index 1, name provider: " +
                                                p.error().message()));
    }
    site.provider = *p;
  }
  TRY(text_of(c.provider_site_id, site.provider_site_id));
  TRY(text_of(c.name, site.name));
  TRY(text_of(c.domain, site.domain));
  TRY(text_of(c.credential_ref, site.credentials));
  {
    auto v = row.integer(c.is_favorite);
    if (!v) return std::unexpected(v.error());
    // Any nonzero integer reads as starred.
    site.is_favorite = *v != 0;
  }
  {
    // last_fetched stays NULL from insert_site until touch_last_fetched sets it, so it is read as
    // optional text.
    auto v = row.optional_text(c.last_fetched);
    if (!v) return std::unexpected(v.error());
    site.last_fetched = std::move(*v);
  }
  return site;
}

}  // namespace

// Looks the columns up on every call; list_sites looks them up once and reuses them for every row.
AppResult<AnalyticsSite> site_from_row(const Statement& row) {
  auto columns = site_columns(row);
  if (!columns) return std::unexpected(columns.error());
  return site_from_columns(row, *columns);
}

AppResult<std::vector<AnalyticsSite>> list_sites(sqlite3* db) {
  // is_favorite DESC puts 1 before 0; NOCASE folds only ASCII letters, so other characters sort by
  // their bytes.
  auto st = Statement::prepare_kept(db, std::string(kSiteColumns) + " ORDER BY is_favorite DESC, name COLLATE NOCASE ASC");
  if (!st) return std::unexpected(st.error());
  // Column positions are found once, before the first step, and reused for every row.
  auto columns = site_columns(*st);
  if (!columns) return std::unexpected(columns.error());
  std::vector<AnalyticsSite> out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    auto site = site_from_columns(*st, *columns);
    if (!site) return std::unexpected(site.error());
    out.push_back(std::move(*site));
  }
}

AppResult<AnalyticsSite> get_site(sqlite3* db, std::string_view id) {
  auto st = prepare_bound(db, std::string(kSiteColumns) + " WHERE id = ?1", {id});
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  // No row for the id is NotFound; otherwise the row this step reached is converted.
  if (!*row) return std::unexpected(AppError::not_found("site", std::string(id)));
  return site_from_row(*st);
}

AppResult<AnalyticsSite> insert_site(sqlite3* db, const NewSiteInput& input) {
  // The id and creation time are made here; last_fetched starts as NULL.
  const std::string id = new_uuid_v4();
  const std::string now = models::now_rfc3339();
  auto st = prepare_bound(db,
                          "INSERT INTO sites (id, provider, provider_site_id, name, domain, credential_ref, "
                          "is_favorite, last_fetched, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, ?8)",
                          {id, models::to_string(input.provider), input.provider_site_id, input.name, input.domain,
                           input.credentials});
  if (!st) return std::unexpected(st.error());
  // The flag is bound as integer 1 or 0, the form list_sites orders by.
  TRY(st->bind(7, std::int64_t{input.is_favorite ? 1 : 0}));
  TRY(st->bind(8, now));
  auto done = st->step();
  if (!done) {
    // The connection's extended code tells a constraint failure apart from other failures of the
    // step.
    if (is_constraint(sqlite3_extended_errcode(db))) {
      return std::unexpected(AppError::invalid_input("this site is already added for that provider"));
    }
    return std::unexpected(done.error());
  }
  // Read back through get_site so the caller gets the record as stored.
  return get_site(db, id);
}

AppResult<AnalyticsSite> update_site(sqlite3* db, std::string_view id, const SitePatch& patch) {
  // A missing site stops here with NotFound before anything is written.
  auto current = get_site(db, id);
  if (!current) return std::unexpected(current.error());
  // All four columns are always written: an absent patch field writes back the value just read.
  auto st = prepare_bound(db, "UPDATE sites SET name = ?2, domain = ?3, credential_ref = ?4, is_favorite = ?5 WHERE id = ?1",
                          {id, patch.name.value_or(current->name), patch.domain.value_or(current->domain),
                           patch.credentials.value_or(current->credentials)});
  if (!st) return std::unexpected(st.error());
  TRY(st->bind(5, std::int64_t{patch.is_favorite.value_or(current->is_favorite) ? 1 : 0}));
  TRY(st->run());
  return get_site(db, id);
}

AppResult<void> touch_last_fetched(sqlite3* db, std::string_view id, std::string_view fetched_at) {
  auto st = prepare_bound(db, "UPDATE sites SET last_fetched = ?2 WHERE id = ?1", {id, fetched_at});
  if (!st) return std::unexpected(st.error());
  return st->run();
}

AppResult<std::uint32_t> count_sites_using_credential(sqlite3* db, std::string_view ref) {
  auto st = prepare_bound(db, "SELECT COUNT(*) FROM sites WHERE credential_ref = ?1", {ref});
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  // COUNT(*) always yields one row, so its absence is reported as a Database error.
  if (!*row) return std::unexpected(AppError::database("COUNT(*) returned no row"));
  auto n = st->integer(0);
  if (!n) return std::unexpected(n.error());
  // Checked before narrowing, so a count outside 0 to 4,294,967,295 is an error instead of
  // wrapping.
  if (*n < 0 || *n > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
    return std::unexpected(AppError::database("out of range value " + std::to_string(*n) + " at index 0"));
  }
  return static_cast<std::uint32_t>(*n);
}

// ---- Snapshots ---------------------------------------------------------------

AppResult<std::optional<AnalyticsSnapshot>> get_snapshot(sqlite3* db, std::string_view site_id,
                                                         const DateRange& range, SnapshotDetail detail) {
  // The period's text form from fmt() is the key stored in date_range, the same one put_snapshot
  // writes.
  const std::string period = range.fmt();
  auto st = prepare_bound(db, "SELECT payload FROM snapshots WHERE site_id = ?1 AND date_range = ?2 AND detail = ?3",
                          {site_id, period, models::to_string(detail)});
  if (!st) return std::unexpected(st.error());
  return read_snapshot_row(*st);
}

AppResult<std::optional<AnalyticsSnapshot>> get_latest_snapshot(sqlite3* db, std::string_view site_id,
                                                                const DateRange& range) {
  // Goes through the memo and copies the shared snapshot, so the caller owns its copy and the memo
  // entry is untouched.
  auto shared = get_latest_snapshot_shared(db, site_id, range);
  if (!shared) return std::unexpected(shared.error());
  if (!*shared) return std::optional<AnalyticsSnapshot>{};
  return std::optional<AnalyticsSnapshot>(**shared);
}

AppResult<std::shared_ptr<const AnalyticsSnapshot>> get_latest_snapshot_shared(sqlite3* db, std::string_view site_id,
                                                                               const DateRange& range) {
  const std::string period = range.fmt();
  // Newest by fetched_at over both details, so the row found may be either detail.
  auto st = prepare_bound(
      db, "SELECT payload FROM snapshots WHERE site_id = ?1 AND date_range = ?2 ORDER BY fetched_at DESC LIMIT 1",
      {site_id, period});
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::shared_ptr<const AnalyticsSnapshot>{};
  auto payload = st->text_view(0);
  if (!payload) return std::unexpected(payload.error());
  // The key holds no detail: a hit still needs the exact payload text, so a row of the other
  // detail with other text misses.
  const std::string key = memo_key(site_id, period);
  auto& memo = latest_memo();
  if (auto hit = memo.find(key, *payload)) return hit;
  auto snap = models::snapshot_from_json_text(*payload);
  if (!snap) return std::unexpected(AppError::serialization(snap.error()));
  auto shared = std::make_shared<const AnalyticsSnapshot>(std::move(*snap));
  // Stored against the text it came from, ready for the next read of an unchanged row.
  memo.put(key, *payload, shared);
  return shared;
}

// Takes the snapshot by value so it can be moved into read_back_form once its fields are copied;
// the copies must come first.
AppResult<EncodedSnapshot> encode_snapshot(AnalyticsSnapshot snapshot) {
  EncodedSnapshot out;
  try {
    // Any exception from building or dumping the JSON becomes a Serialization error.
    out.payload = models::to_json(snapshot).dump();
  } catch (const std::exception& e) {
    return std::unexpected(AppError::serialization(e.what()));
  }
  out.site_id = snapshot.site_id;
  out.date_range = snapshot.date_range;
  out.detail = snapshot.detail;
  out.fetched_at = snapshot.fetched_at;
  // When read_back_form gives nothing, read_back stays null and the first newest-snapshot read
  // decodes the payload.
  if (auto back = models::read_back_form(std::move(snapshot)))
    out.read_back = std::make_shared<const AnalyticsSnapshot>(std::move(*back));
  return out;
}

// This overload encodes inside the call, so with the caller's store lock held; the EncodedSnapshot
// overload takes encoding done beforehand.
AppResult<void> put_snapshot(sqlite3* db, const AnalyticsSnapshot& snapshot) {
  auto encoded = encode_snapshot(snapshot);
  if (!encoded) return std::unexpected(encoded.error());
  return put_snapshot(db, *encoded);
}

AppResult<void> put_snapshot(sqlite3* db, const EncodedSnapshot& snapshot) {
  // The upsert keys on site, period text and detail, replacing only fetched_at and payload of an
  // existing row.
  const std::string period = snapshot.date_range.fmt();
  {
    auto st = prepare_bound(db,
                            "INSERT INTO snapshots (site_id, date_range, detail, fetched_at, payload) "
                            "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (site_id, date_range, detail) DO UPDATE SET "
                            "fetched_at = excluded.fetched_at, payload = excluded.payload",
                            {snapshot.site_id, period, models::to_string(snapshot.detail), snapshot.fetched_at,
                             snapshot.payload});
    if (!st) return std::unexpected(st.error());
    TRY(st->run());
  }
  // Kept against its text: a read finds it only while the newest row of the
  // period holds exactly this text, whatever becomes of this write.
  if (snapshot.read_back) latest_memo().put(memo_key(snapshot.site_id, period), snapshot.payload, snapshot.read_back);
  // Only custom periods are pruned; other periods keep one row per detail through the upsert.
  if (snapshot.date_range.kind != DateRange::Kind::Custom) return {};

  // Matches every custom period of the site by the custom: prefix, orders newest first with rowid
  // breaking ties, and deletes all rows after the first twelve; rows of either detail count toward
  // the twelve. Example: fourteen rows lose their two oldest.
  auto st = prepare_bound(db,
                          "DELETE FROM snapshots WHERE rowid IN ( SELECT rowid FROM snapshots WHERE site_id = ?1 "
                          "AND date_range LIKE ?2 ORDER BY fetched_at DESC, rowid DESC LIMIT -1 OFFSET ?3 )",
                          {snapshot.site_id, "custom:%"});
  if (!st) return std::unexpected(st.error());
  TRY(st->bind(3, std::int64_t{kCustomSnapshotsKept}));
  TRY(st->run());
  // sqlite3_changes gives the rows the DELETE removed, used only for the log line.
  const int evicted = sqlite3_changes(db);
  if (evicted > 0) {
    log::debug(kTarget, "evicted " + std::to_string(evicted) + " stale custom-range snapshot(s) for site " +
                            snapshot.site_id);
  }
  return {};
}

// ---- Settings ----------------------------------------------------------------

AppResult<AppSettings> load_settings(sqlite3* db) {
  auto st = prepare_bound(db, "SELECT value FROM settings WHERE key = ?1", {kSettingsKey});
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return AppSettings{};
  auto value = st->text(0);
  if (!value) return std::unexpected(value.error());
  // A stored value that does not parse is a Serialization error, not the defaults.
  auto settings = models::settings_from_json_text(*value);
  if (!settings) return std::unexpected(AppError::serialization(settings.error()));
  return *settings;
}

// Serializes before preparing, so an exception leaves the store untouched; the write then inserts
// or replaces the one settings row.
AppResult<void> save_settings(sqlite3* db, const AppSettings& settings) {
  std::string doc;
  try {
    doc = models::to_json_text(settings);
  } catch (const std::exception& e) {
    return std::unexpected(AppError::serialization(e.what()));
  }
  auto st = prepare_bound(
      db, "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE SET value = excluded.value",
      {kSettingsKey, doc});
  if (!st) return std::unexpected(st.error());
  return st->run();
}

// ---- Logins (plain rows) -------------------------------------------------------

AppResult<std::vector<models::CredentialSummary>> list_credentials(sqlite3* db) {
  // Columns are found by name, and every row's texts are read before any provider is converted.
  auto st = Statement::prepare_kept(db, "SELECT credential_ref, provider, label, created_at FROM credentials ORDER BY created_at ASC");
  if (!st) return std::unexpected(st.error());
  auto ref_col = st->column_index("credential_ref");
  auto provider_col = st->column_index("provider");
  auto label_col = st->column_index("label");
  auto created_col = st->column_index("created_at");
  if (!ref_col) return std::unexpected(ref_col.error());
  if (!provider_col) return std::unexpected(provider_col.error());
  if (!label_col) return std::unexpected(label_col.error());
  if (!created_col) return std::unexpected(created_col.error());

  struct Texts {
    std::string ref, provider, label, created_at;
  };
  std::vector<Texts> rows;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    Texts t;
    for (auto [col, into] : {std::pair{*ref_col, &t.ref}, std::pair{*provider_col, &t.provider},
                             std::pair{*label_col, &t.label}, std::pair{*created_col, &t.created_at}}) {
      auto v = st->text(col);
      if (!v) return std::unexpected(v.error());
      *into = std::move(*v);
    }
    rows.push_back(std::move(t));
  }

  // Runs after the statement is stepped to its end; the first unknown provider returns its error
  // and discards the rows read.
  std::vector<models::CredentialSummary> out;
  out.reserve(rows.size());
  for (auto& t : rows) {
    auto p = models::provider_from_str(t.provider);
    if (!p) return std::unexpected(p.error());
    out.push_back({std::move(t.ref), *p, std::move(t.label), std::move(t.created_at)});
  }
  return out;
}

AppResult<models::CredentialSummary> insert_credential(sqlite3* db, std::string_view ref, Provider provider,
                                                       std::string_view label) {
  // The summary returned is built from the inputs and this same timestamp text, not read back from
  // the row.
  const std::string now = models::now_rfc3339();
  auto st = prepare_bound(db,
                          "INSERT INTO credentials (credential_ref, provider, label, created_at) VALUES (?1, ?2, ?3, ?4)",
                          {ref, models::to_string(provider), label, now});
  if (!st) return std::unexpected(st.error());
  TRY(st->run());
  return models::CredentialSummary{std::string(ref), provider, std::string(label), now};
}

AppResult<void> delete_credential(sqlite3* db, std::string_view ref) {
  auto st = prepare_bound(db, "DELETE FROM credentials WHERE credential_ref = ?1", {ref});
  if (!st) return std::unexpected(st.error());
  return st->run();
}

AppResult<Provider> get_credential_provider(sqlite3* db, std::string_view ref) {
  auto st = prepare_bound(db, "SELECT provider FROM credentials WHERE credential_ref = ?1", {ref});
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(AppError::not_found("credential", std::string(ref)));
  auto text = st->text(0);
  if (!text) return std::unexpected(text.error());
  // An unknown provider text returns the conversion's own error.
  return models::provider_from_str(*text);
}

// ---- Notification history ------------------------------------------------------

AppResult<std::optional<std::string>> last_notified_at(sqlite3* db, std::string_view site_id,
                                                       std::string_view kind) {
  auto st = prepare_bound(db, "SELECT last_fired_at FROM notification_state WHERE site_id = ?1 AND kind = ?2",
                          {site_id, kind});
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  // No row means no notification recorded for that site and kind: an empty optional, not an error.
  if (!*row) return std::optional<std::string>{};
  auto text = st->text(0);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

AppResult<std::vector<ObservationRow>> observations_since(sqlite3* db, std::string_view site_id,
                                                          std::string_view since) {
  // observed_at is compared as text, so the bound must share the stored format for this to be time
  // order.
  auto st = prepare_bound(db,
                          "SELECT observed_at, visitors_today FROM notification_observations WHERE site_id = ?1 "
                          "AND observed_at >= ?2 ORDER BY observed_at ASC",
                          {site_id, since});
  if (!st) return std::unexpected(st.error());
  return read_observations(*st);
}

AppResult<std::vector<ObservationRow>> observations_between(sqlite3* db, std::string_view site_id,
                                                            std::string_view start, std::string_view end) {
  // Both bounds are inclusive; as text comparisons they follow time order only when written in the
  // stored format.
  auto st = prepare_bound(db,
                          "SELECT observed_at, visitors_today FROM notification_observations WHERE site_id = ?1 "
                          "AND observed_at >= ?2 AND observed_at <= ?3 ORDER BY observed_at ASC",
                          {site_id, start, end});
  if (!st) return std::unexpected(st.error());
  return read_observations(*st);
}

}  // namespace glimmerdash::cache
