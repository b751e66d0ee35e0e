#pragma once
// Pieces of the Clicky connector shared between its files and its tests.
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "providers/clicky/clicky.hpp"

namespace glimmerdash::providers::clicky::detail {

// A parsed answer and the keys that occurred twice in one object, each written
// as "<path>|<key>", the path naming the object: "" the root, "[]" an element
// of the root array, "[].dates[]" an element of the "dates" array of such an
// element. The JSON library keeps the last of two equal keys; Clicky's records
// treat a repeated field of theirs as an unreadable answer.
struct Parsed {
  Json value;
  std::set<std::string> duplicates;
};
// With Quote::No the error names only the position: the reader's own message
// quotes the text around the fault, which in a login answer can be a key.
enum class Quote { Yes, No };
std::expected<Parsed, std::string> parse(std::string_view text, Quote quote = Quote::Yes);

struct AccountSite {
  std::optional<Json> site_id;
  std::optional<std::string> sitekey;
  std::optional<std::string> nickname;
  std::optional<std::string> hostname;
};
// A bare array of sites, or an object whose "sites" holds the array.
std::expected<std::vector<AccountSite>, std::string> read_account_sites(const Parsed& parsed);

// Stats answers read without building a document: the same records as the
// general reader, or none when that reader has to decide (every failure among them).
std::optional<std::vector<StatsBlock>> fast_stats_blocks(std::string_view text);
// The general reader alone.
std::expected<std::vector<StatsBlock>, std::string> general_stats_blocks(std::string_view text);

// The report answer of a visitors or actions list: the items of every date of
// every block of the requested type (or of the only block), in order. The
// items point into the parsed answer, which the result owns: an item is read
// in place, as a copy of a nested value would recurse once per level.
struct RawItems {
  Parsed parsed;
  std::vector<const Json*> items;
};
std::expected<RawItems, ProviderError> raw_rows(std::string_view text, std::string_view type);
// A ranked answer's blocks, or the error Clicky's answer stands for.
std::expected<std::vector<StatsBlock>, ProviderError> parse_blocks(std::string_view text);
std::vector<reports::RankedRow> report_ranked_rows(const std::vector<StatsBlock>& blocks,
                                                   std::string_view type);
reports::VisitorRow visitor_row(const Json& item);
reports::ActionRow action_row(const Json& item);
http::Pairs report_query_extra(reports::ReportKind kind, ReportPaging paging);

// The member under key, its first element for arrays (repeatedly); null when
// absent, null, or an empty array.
const Json* lookup(const Json& item, std::string_view key);

// A key trimmed the way the login test sends it, so the test and every fetch
// agree on what Clicky sees.
std::string sending_key(std::string_view stored);

}  // namespace glimmerdash::providers::clicky::detail
