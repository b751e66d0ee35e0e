/*
 * Converts report rows into the JSON the front end receives. Each row struct has its own to_json
 * that writes every key, using opt to turn an absent value into null. array_of applies these row
 * by row. The ReportRows overload visits the variant to build the matching array and tags it with
 * the kind's name.
 */
#include "reports/rows/rows.hpp"

#include <cmath>

namespace glimmerdash::reports {
namespace {

template <class T>
Json opt(const std::optional<T>& v) {
  if (!v) return nullptr;
  return Json(*v);
}

// For an optional<double>, this non-template overload is chosen over the template. As a result, a
// NaN or infinite percentage is written as null instead of a number.
Json opt(const std::optional<double>& v) {
  if (!v || !std::isfinite(*v)) return nullptr;
  return Json(*v);
}

template <class Row>
Json array_of(const std::vector<Row>& rows) {
  Json out = Json::array();
  // The unqualified to_json resolves to the row overloads defined below. An empty vector gives []
  // rather than null.
  for (const auto& r : rows) out.push_back(to_json(r));
  return out;
}

}  // namespace

std::string_view to_string(ReportKind kind) {
  switch (kind) {
    case ReportKind::Ranked: return "ranked";
    case ReportKind::Visitors: return "visitors";
    case ReportKind::Actions: return "actions";
  }
  // This line is reached only for a value outside the three enumerators, such as one cast from a
  // larger integer.
  return "ranked";
}

ReportRows ReportRows::empty(ReportKind kind) {
  switch (kind) {
    case ReportKind::Visitors: return visitors({});
    case ReportKind::Actions: return actions({});
    // Ranked, and any out-of-range value, falls through to an empty ranked list.
    case ReportKind::Ranked: break;
  }
  return ranked({});
}

std::size_t ReportRows::size() const {
  // Every alternative is a vector, so one generic lambda covers all three.
  return std::visit([](const auto& v) { return v.size(); }, rows);
}

Json to_json(ReportKind kind) { return Json(std::string(to_string(kind))); }

Json to_json(const RankedRow& row) {
  Json j = Json::object();
  j["title"] = row.title;
  // title and value are always written as values. Only the optional members can become null.
  j["value"] = row.value;
  j["percentage"] = opt(row.percentage);
  j["url"] = opt(row.url);
  return j;
}

Json to_json(const VisitorRow& row) {
  Json j = Json::object();
  j["time"] = opt(row.time);
  j["timePretty"] = opt(row.time_pretty);
  j["timeTotal"] = opt(row.time_total);
  j["actions"] = opt(row.actions);
  j["totalVisits"] = opt(row.total_visits);
  j["landingPage"] = opt(row.landing_page);
  j["webBrowser"] = opt(row.web_browser);
  j["operatingSystem"] = opt(row.operating_system);
  j["screenResolution"] = opt(row.screen_resolution);
  j["language"] = opt(row.language);
  j["geolocation"] = opt(row.geolocation);
  j["organization"] = opt(row.organization);
  j["hostname"] = opt(row.hostname);
  j["referrerUrl"] = opt(row.referrer_url);
  j["referrerDomain"] = opt(row.referrer_domain);
  j["ipAddress"] = opt(row.ip_address);
  j["sessionId"] = opt(row.session_id);
  j["statsUrl"] = opt(row.stats_url);
  return j;
}

Json to_json(const ActionRow& row) {
  Json j = Json::object();
  j["time"] = opt(row.time);
  j["timePretty"] = opt(row.time_pretty);
  j["actionType"] = opt(row.action_type);
  j["actionTitle"] = opt(row.action_title);
  j["actionUrl"] = opt(row.action_url);
  j["referrerUrl"] = opt(row.referrer_url);
  j["ipAddress"] = opt(row.ip_address);
  j["sessionId"] = opt(row.session_id);
  j["statsUrl"] = opt(row.stats_url);
  return j;
}

Json to_json(const ReportRows& rows) {
  Json j = Json::object();
  // The kind comes from the variant index, so it always agrees with the array written next.
  j["kind"] = to_json(rows.kind());
  j["rows"] = std::visit([](const auto& v) { return array_of(v); }, rows.rows);
  return j;
}

}  // namespace glimmerdash::reports
