// Clicky report rows: ranked lists, the visitors list and the actions list.
#include <cmath>
#include <limits>

#include "log/log.hpp"
#include "providers/clicky/clicky.hpp"
#include "providers/clicky/internal.hpp"
#include "providers/http/http.hpp"

namespace glimmerdash::providers::clicky {
namespace detail {
namespace {

// Called only in the fallback where no block has the requested type but the answer holds exactly
// one block. The caller then uses that block.
void warn_other_block(std::string_view got, std::string_view requested) {
  log::warn(kLogTarget, "Clicky returned block '" + std::string(got) + "' for requested type '" +
                            std::string(requested) + "'; using it");
}

// lookup follows first elements of arrays. An absent or null member, or an empty array, yields
// nullopt rather than a text.
std::optional<std::string> field_text(const Json& item, std::string_view key) {
  const Json* v = lookup(item, key);
  return v ? value_text(*v) : std::nullopt;
}

// NaN becomes 0. Values at or beyond ±2^63 clamp to the int64 limits, because the cast would be
// undefined outside that range. Anything else truncates toward zero, so 1700000000.9 becomes
// 1700000000 and -5.5 becomes -5.
std::optional<std::int64_t> signed_time(const Json& item, std::string_view key) {
  auto v = as_f64(lookup(item, key));
  if (!v) return std::nullopt;
  if (std::isnan(*v)) return 0;
  // -2^63 is exact as a double; 2^63 is the first value above the largest.
  if (*v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (*v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(*v);
}

// The negated comparison rejects negative numbers and also NaN, because NaN >= 0 is false. A count
// is never built from either.
std::optional<std::uint64_t> field_count(const Json& item, std::string_view key) {
  auto v = as_f64(lookup(item, key));
  if (!v || !(*v >= 0)) return std::nullopt;
  return count(v);
}

// There are three outcomes. The key is checked against the duplicate set as "<path>|<key>", for
// example "[]|dates", and a repeat is an error. An absent or null member gives nullptr, meaning
// "nothing here". A member that is not an array is a type error.
std::expected<const Json*, std::string> member_array(const Json& object, const Parsed& p, const std::string& path,
                                                     std::string_view key) {
  if (p.duplicates.contains(path + "|" + std::string(key)))
    return std::unexpected("duplicate field `" + std::string(key) + "`");
  auto it = object.find(std::string(key));
  if (it == object.end() || it->is_null()) return nullptr;
  if (!it->is_array()) return std::unexpected(std::string("invalid type for `") + std::string(key) + "`, expected a sequence");
  return &*it;
}

// Each entry of dates is the date's "items" array, or nullptr when that date had no or null items.
struct RawBlock {
  std::string type;
  std::vector<const Json*> dates;  // each an object; its "items" read later
};

// The visitors and actions lists: blocks of dates of arbitrary items.
std::expected<std::vector<RawBlock>, std::string> read_raw_blocks(const Parsed& p) {
  // Any message returned here is dropped by raw_rows, which reports stats_error(text) instead.
  if (!p.value.is_array()) return std::unexpected(std::string("invalid type: expected a sequence of blocks"));
  std::vector<RawBlock> blocks;
  for (const auto& b : p.value) {
    if (!b.is_object()) return std::unexpected(std::string("invalid type: expected a block object"));
    // The path "[]" covers every element of the root array. A repeated "type" in any block
    // therefore fails the whole answer, whichever block is being read.
    if (p.duplicates.contains("[]|type")) return std::unexpected(std::string("duplicate field `type`"));
    auto t = b.find("type");
    // "type" is required, unlike "dates" and "items", which may be absent or null.
    if (t == b.end() || t->is_null()) return std::unexpected(std::string("missing field `type`"));
    if (!t->is_string()) return std::unexpected(std::string("invalid type for `type`, expected a string"));
    RawBlock block{t->get<std::string>(), {}};
    auto dates = member_array(b, p, "[]", "dates");
    if (!dates) return std::unexpected(dates.error());
    if (*dates) {
      for (const auto& d : **dates) {
        if (!d.is_object()) return std::unexpected(std::string("invalid type: expected a date object"));
        // Pushing the nullptr for a date without items keeps one entry per date. raw_rows skips
        // that entry.
        auto items = member_array(d, p, "[].dates[]", "items");
        if (!items) return std::unexpected(items.error());
        block.dates.push_back(*items);
      }
    }
    blocks.push_back(std::move(block));
  }
  return blocks;
}

}  // namespace

// Without a page the whole list is asked for. Ranked reports always ask for 1000 and send no page.
// Lists ask for 100 per page, and page 0 counts as 1, so page 0 sends limit=100 and page=1.
http::Pairs report_query_extra(reports::ReportKind kind, ReportPaging paging) {
  if (!paging.page) return {{"limit", "all"}};
  if (kind == reports::ReportKind::Ranked) return {{"limit", "1000"}};
  std::uint32_t page = *paging.page == 0 ? 1 : *paging.page;
  return {{"limit", "100"}, {"page", std::to_string(page)}};
}

// The reader's own message is dropped. The error is derived from the whole answer text by
// stats_error.
std::expected<std::vector<StatsBlock>, ProviderError> parse_blocks(std::string_view text) {
  auto blocks = read_stats_blocks(text);
  if (blocks) return std::move(*blocks);
  return std::unexpected(stats_error(text));
}

// The first block whose type matches exactly wins, and later blocks of that type are ignored. Only
// the first date's items are read.
std::vector<reports::RankedRow> report_ranked_rows(const std::vector<StatsBlock>& blocks, std::string_view type) {
  const StatsBlock* chosen = nullptr;
  for (const auto& b : blocks)
    if (b.type == type) {
      chosen = &b;
      break;
    }
  if (!chosen && blocks.size() == 1) {
    warn_other_block(blocks.front().type, type);
    chosen = &blocks.front();
  }
  std::vector<reports::RankedRow> rows;
  // No matching block, no single-block fallback, or a block with no dates all give an empty list
  // rather than an error.
  if (!chosen || chosen->dates.empty()) return rows;
  for (const auto& item : chosen->dates.front().items) {
    // Items are skipped when the title is missing or trims to nothing, or when the value is
    // missing, negative or NaN. Titles are stored trimmed, so "  /home " becomes "/home".
    if (!item.title) continue;
    std::string_view title = models::trim_unicode(*item.title);
    if (title.empty()) continue;
    auto value = item.value;
    if (!value || !(*value >= 0)) continue;
    reports::RankedRow row{std::string(title), count(value), item.value_percent, std::nullopt};
    // A URL that trims to nothing leaves url unset, the same as a missing one.
    if (item.url) {
      std::string_view url = models::trim_unicode(*item.url);
      if (!url.empty()) row.url = std::string(url);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Unlike report_ranked_rows, this keeps every block of the requested type and every date of each.
// For example, two matching blocks of two dates with three items each give 12 item pointers, in
// answer order. Both parse and structure failures become stats_error(text).
std::expected<RawItems, ProviderError> raw_rows(std::string_view text, std::string_view type) {
  auto parsed = parse(text);
  std::expected<std::vector<RawBlock>, std::string> blocks =
      parsed ? read_raw_blocks(*parsed) : std::unexpected(parsed.error());
  if (!blocks) return std::unexpected(stats_error(text));
  std::vector<const RawBlock*> kept;
  for (const auto& b : *blocks)
    if (b.type == type) kept.push_back(&b);
  // This is the same single-block fallback as in ranked reports.
  if (kept.empty() && blocks->size() == 1) {
    warn_other_block(blocks->front().type, type);
    kept.push_back(&blocks->front());
  }
  std::vector<const Json*> items;
  // Null entries stand for dates without items and contribute nothing.
  for (const RawBlock* b : kept)
    for (const Json* date_items : b->dates)
      if (date_items)
        for (const auto& item : *date_items) items.push_back(&item);
  // The items point into the parsed value's heap storage, which a move keeps.
  return RawItems{std::move(*parsed), std::move(items)};
}

// Each field is read independently, and a missing one stays nullopt. "time" keeps negative values
// through signed_time, while the counts drop them.
reports::VisitorRow visitor_row(const Json& item) {
  reports::VisitorRow r;
  r.time = signed_time(item, "time");
  r.time_pretty = field_text(item, "time_pretty");
  r.time_total = field_count(item, "time_total");
  r.actions = field_count(item, "actions");
  r.total_visits = field_count(item, "total_visits");
  r.landing_page = field_text(item, "landing_page");
  r.web_browser = field_text(item, "web_browser");
  r.operating_system = field_text(item, "operating_system");
  r.screen_resolution = field_text(item, "screen_resolution");
  r.language = field_text(item, "language");
  r.geolocation = field_text(item, "geolocation");
  r.organization = field_text(item, "organization");
  r.hostname = field_text(item, "hostname");
  r.referrer_url = field_text(item, "referrer_url");
  r.referrer_domain = field_text(item, "referrer_domain");
  r.ip_address = field_text(item, "ip_address");
  r.session_id = field_text(item, "session_id");
  r.stats_url = field_text(item, "stats_url");
  return r;
}

// This follows the same per-field reading as visitor_row, over the action fields.
reports::ActionRow action_row(const Json& item) {
  reports::ActionRow r;
  r.time = signed_time(item, "time");
  r.time_pretty = field_text(item, "time_pretty");
  r.action_type = field_text(item, "action_type");
  r.action_title = field_text(item, "action_title");
  r.action_url = field_text(item, "action_url");
  r.referrer_url = field_text(item, "referrer_url");
  r.ip_address = field_text(item, "ip_address");
  r.session_id = field_text(item, "session_id");
  r.stats_url = field_text(item, "stats_url");
  return r;
}

}  // namespace detail

// The site key and date parameter are checked before any request, so a missing key or a start date
// too far back fails without touching the network. One GET is sent, and the answer is read
// according to kind.
std::expected<reports::ReportRows, ProviderError> ClickyProvider::fetch_report(
    const HttpClient& client, std::string_view clicky_type, reports::ReportKind kind,
    const models::AnalyticsSite& site, const models::ProviderCredentials& creds, const models::DateRange& range,
    ReportPaging paging) {
  auto key = sitekey(creds, site);
  if (!key) return std::unexpected(key.error());
  auto date = date_param(range, models::local_today());
  if (!date) return std::unexpected(date.error());

  // sending_key trims the stored key the way the login test does, so a fetch sends the same key
  // that the test accepted.
  http::Pairs query = {
      {"site_id", site.provider_site_id},
      {"sitekey", detail::sending_key(*key)},
      {"type", std::string(clicky_type)},
      {"date", *date},
      {"output", "json"},
  };
  auto extra = detail::report_query_extra(kind, paging);
  query.insert(query.end(), extra.begin(), extra.end());
  auto body = http::get_text(client, endpoints().api + std::string(kStatsPath), query);
  if (!body) return std::unexpected(body.error());

  // Ranked answers go through the typed block reader. Visitor and action lists read items in place
  // from the parsed document.
  switch (kind) {
    case reports::ReportKind::Ranked: {
      auto blocks = detail::parse_blocks(*body);
      if (!blocks) return std::unexpected(blocks.error());
      return reports::ReportRows::ranked(detail::report_ranked_rows(*blocks, clicky_type));
    }
    case reports::ReportKind::Visitors: {
      auto items = detail::raw_rows(*body, clicky_type);
      if (!items) return std::unexpected(items.error());
      std::vector<reports::VisitorRow> rows;
      rows.reserve(items->items.size());
      // The item pointers are valid only while items, which owns the parsed answer, is alive. That
      // is why rows are built inside this scope.
      for (const Json* i : items->items) rows.push_back(detail::visitor_row(*i));
      return reports::ReportRows::visitors(std::move(rows));
    }
    case reports::ReportKind::Actions: {
      auto items = detail::raw_rows(*body, clicky_type);
      if (!items) return std::unexpected(items.error());
      std::vector<reports::ActionRow> rows;
      rows.reserve(items->items.size());
      for (const Json* i : items->items) rows.push_back(detail::action_row(*i));
      return reports::ReportRows::actions(std::move(rows));
    }
  }
  // Reached only for a kind value outside the enumerators.
  return std::unexpected(ProviderError::invalid_response("unknown report kind"));
}

}  // namespace glimmerdash::providers::clicky
