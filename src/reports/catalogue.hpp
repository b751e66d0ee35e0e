#pragma once
// The fixed catalogue of Clicky reports and the page of rows the front end receives.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "reports/rows/rows.hpp"

namespace glimmerdash::reports {

enum class ReportGroup : std::uint8_t { Home = 0, Popular, Misc };
std::string_view to_string(ReportGroup group);  // "home", "popular", "misc"

struct ReportDef {
  std::string_view id;           // kebab-case, what the front end sends back
  std::string_view label;
  std::string_view clicky_type;  // the stats API's "type"; never sent to the front end
  ReportGroup group;
  ReportKind kind;
};

// The thirty reports in their listing order.
std::span<const ReportDef> catalogue();
// The first entry whose id equals the text byte for byte.
const ReportDef* find_report(std::string_view id);
// {"id","label","group","kind"}
Json to_json(const ReportDef& def);

struct ReportPage {
  std::string report_id;
  ReportRows rows;
  std::uint32_t page = 1;
  bool has_more = false;
  std::string fetched_at;
};
Json to_json(const ReportPage& page);

}  // namespace glimmerdash::reports
