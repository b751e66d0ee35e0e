#pragma once
// Report commands: the catalogue, one page of a Clicky report, and the CSV export.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error/error.hpp"
#include "models/models.hpp"
#include "reports/catalogue.hpp"

namespace glimmerdash {
class AppHandle;
class AppState;
}  // namespace glimmerdash

namespace glimmerdash::commands::reports {

inline constexpr std::string_view kLogTarget = "glimmerdash_lib::commands::reports";
// Clicky answers at most this many rows for a whole-report request.
inline constexpr std::size_t kExportRowCap = 5000;
// Rows per page of the list reports.
inline constexpr std::size_t kPageSize = 100;

std::vector<glimmerdash::reports::ReportDef> list_reports();

// The site with its login; refuses sites of other services.
AppResult<std::pair<models::AnalyticsSite, models::ProviderCredentials>> resolve_clicky_site(
    AppState& state, const std::string& site_id);

AppResult<glimmerdash::reports::ReportPage> fetch_report(AppState& state, const std::string& site_id,
                                                         const std::string& report_id,
                                                         const models::DateRange& range,
                                                         std::optional<std::uint32_t> page);

// Downloads, else home; a named folder that does not exist fails.
AppResult<std::filesystem::path> export_dir(const AppHandle& handle);

// Writes every row of the report to a CSV file and shows it; answers the path.
AppResult<std::string> export_report_csv(AppHandle& handle, AppState& state, const std::string& site_id,
                                         const std::string& report_id, const models::DateRange& range);

}  // namespace glimmerdash::commands::reports
