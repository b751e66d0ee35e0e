#pragma once
// The rows of a Clicky report as the rest of the program passes them around:
// built by the Clicky connector, paged to the front end, written to CSV.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace glimmerdash::reports {

using Json = nlohmann::ordered_json;

// The shape of a report's rows.
enum class ReportKind : std::uint8_t { Ranked = 0, Visitors, Actions };
std::string_view to_string(ReportKind kind);  // "ranked", "visitors", "actions"

// One line of a top list.
struct RankedRow {
  std::string title;  // never empty
  std::uint64_t value = 0;
  std::optional<double> percentage;
  std::optional<std::string> url;
  bool operator==(const RankedRow&) const = default;
};

// One visit of the visitors list.
struct VisitorRow {
  std::optional<std::int64_t> time;
  std::optional<std::string> time_pretty;
  std::optional<std::uint64_t> time_total;
  std::optional<std::uint64_t> actions;
  std::optional<std::uint64_t> total_visits;
  std::optional<std::string> landing_page;
  std::optional<std::string> web_browser;
  std::optional<std::string> operating_system;
  std::optional<std::string> screen_resolution;
  std::optional<std::string> language;
  std::optional<std::string> geolocation;
  std::optional<std::string> organization;
  std::optional<std::string> hostname;
  std::optional<std::string> referrer_url;
  std::optional<std::string> referrer_domain;
  std::optional<std::string> ip_address;
  std::optional<std::string> session_id;
  std::optional<std::string> stats_url;
  bool operator==(const VisitorRow&) const = default;
};

// One action of the actions list.
struct ActionRow {
  std::optional<std::int64_t> time;
  std::optional<std::string> time_pretty;
  std::optional<std::string> action_type;
  std::optional<std::string> action_title;
  std::optional<std::string> action_url;
  std::optional<std::string> referrer_url;
  std::optional<std::string> ip_address;
  std::optional<std::string> session_id;
  std::optional<std::string> stats_url;
  bool operator==(const ActionRow&) const = default;
};

// A list of rows tagged with its kind; the alternatives follow ReportKind's order.
struct ReportRows {
  using Rows = std::variant<std::vector<RankedRow>, std::vector<VisitorRow>, std::vector<ActionRow>>;
  Rows rows;

  static ReportRows ranked(std::vector<RankedRow> r) { return {Rows(std::in_place_index<0>, std::move(r))}; }
  static ReportRows visitors(std::vector<VisitorRow> r) { return {Rows(std::in_place_index<1>, std::move(r))}; }
  static ReportRows actions(std::vector<ActionRow> r) { return {Rows(std::in_place_index<2>, std::move(r))}; }
  // An empty list of the given kind.
  static ReportRows empty(ReportKind kind);

  ReportKind kind() const { return static_cast<ReportKind>(rows.index()); }
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  bool operator==(const ReportRows&) const = default;
};

// JSON forms: camelCase keys in declared order, every key written, absent values
// and non-finite doubles as null.
Json to_json(ReportKind kind);
Json to_json(const RankedRow& row);
Json to_json(const VisitorRow& row);
Json to_json(const ActionRow& row);
// {"kind": ..., "rows": [...]}
Json to_json(const ReportRows& rows);

}  // namespace glimmerdash::reports
