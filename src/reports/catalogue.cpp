/*
 * Holds the fixed table of reports and serves it three ways: `catalogue()` exposes the whole table
 * in its written order, `find_report` looks up one entry by id, and the `to_json` overloads turn
 * an entry, or a fetched page of rows, into JSON objects with camelCase keys. Each entry carries
 * an id, a display label, a third text, a group (Home, Popular or Misc) and a kind. Entries live
 * in a static constant array, so pointers and spans into it stay valid for the whole run.
 */
#include "reports/catalogue.hpp"

namespace glimmerdash::reports {

namespace {

using G = ReportGroup;
using K = ReportKind;

// The order of entries here is the order callers receive from catalogue(). The ids are all
// distinct, but find_report would return the first one if an id were repeated. Only "visitors" and
// "actions" have their own kinds; every other entry is Ranked.
constexpr ReportDef kCatalogue[] = {
    {"visitors", "Visitors", "visitors-list", G::Home, K::Visitors},
    {"actions", "Actions", "actions-list", G::Home, K::Actions},
    {"traffic-sources", "Traffic sources", "traffic-sources", G::Home, K::Ranked},
    {"engagement-actions", "Engagement (actions)", "engagement-actions", G::Home, K::Ranked},
    {"engagement-times", "Engagement (time)", "engagement-times", G::Home, K::Ranked},
    {"referrers", "Referrers", "links", G::Home, K::Ranked},
    {"referring-domains", "Referring domains", "links-domains", G::Home, K::Ranked},
    {"outbound-links", "Outbound links", "links-outbound", G::Home, K::Ranked},
    {"searches", "Searches", "searches", G::Popular, K::Ranked},
    {"keywords", "Keywords", "searches-keywords", G::Popular, K::Ranked},
    {"search-engines", "Search engines", "searches-engines", G::Popular, K::Ranked},
    {"pages", "Pages", "pages", G::Popular, K::Ranked},
    {"entrance", "Entrance", "pages-entrance", G::Popular, K::Ranked},
    {"exit", "Exit", "pages-exit", G::Popular, K::Ranked},
    {"downloads", "Downloads", "downloads", G::Popular, K::Ranked},
    {"events", "Events", "events", G::Popular, K::Ranked},
    {"videos", "Videos", "video", G::Popular, K::Ranked},
    {"goals", "Goals", "goals", G::Popular, K::Ranked},
    {"split-tests", "Split tests", "split-tests", G::Popular, K::Ranked},
    {"campaigns", "Campaigns", "campaigns", G::Popular, K::Ranked},
    {"countries", "Countries", "countries", G::Misc, K::Ranked},
    {"cities", "Cities", "cities", G::Misc, K::Ranked},
    {"regions", "Regions", "regions", G::Misc, K::Ranked},
    {"languages", "Languages", "languages", G::Misc, K::Ranked},
    {"organizations", "Organizations", "organizations", G::Misc, K::Ranked},
    {"hostnames", "Hostnames", "hostnames", G::Misc, K::Ranked},
    {"web-browsers", "Web browsers", "web-browsers", G::Misc, K::Ranked},
    {"operating-systems", "Operating systems", "operating-systems", G::Misc, K::Ranked},
    {"hardware", "Hardware", "hardware", G::Misc, K::Ranked},
    {"screen-resolutions", "Screen resolutions", "screen-resolutions", G::Misc, K::Ranked},
};

}  // namespace

// The return after the switch covers a value outside the three named groups and maps it to "home",
// so the result is never empty.
std::string_view to_string(ReportGroup group) {
  switch (group) {
    case ReportGroup::Home: return "home";
    case ReportGroup::Popular: return "popular";
    case ReportGroup::Misc: return "misc";
  }
  return "home";
}

// Returns a view over the static array rather than a copy; it holds all 30 entries.
std::span<const ReportDef> catalogue() { return kCatalogue; }

// A linear scan comparing the exact, case-sensitive id. It returns null for an unknown id, so
// callers must check the result before dereferencing.
const ReportDef* find_report(std::string_view id) {
  for (const auto& def : kCatalogue)
    if (def.id == id) return &def;
  return nullptr;
}

// The entry's third text is not written out; the JSON carries only id, label, group name and kind.
Json to_json(const ReportDef& def) {
  Json j = Json::object();
  j["id"] = std::string(def.id);
  j["label"] = std::string(def.label);
  j["group"] = std::string(to_string(def.group));
  j["kind"] = to_json(def.kind);
  return j;
}

// The rows are converted by their own to_json overload, and the other fields are copied under
// camelCase keys.
Json to_json(const ReportPage& page) {
  Json j = Json::object();
  j["reportId"] = page.report_id;
  j["rows"] = to_json(page.rows);
  j["page"] = page.page;
  j["hasMore"] = page.has_more;
  j["fetchedAt"] = page.fetched_at;
  return j;
}

}  // namespace glimmerdash::reports
