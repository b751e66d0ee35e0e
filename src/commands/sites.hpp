#pragma once
// Site commands: list, add, change, star, remove, open at the service.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cache/cache.hpp"
#include "error/error.hpp"
#include "models/models.hpp"

namespace glimmerdash {
class AppHandle;
class AppState;
}  // namespace glimmerdash

namespace glimmerdash::commands::sites {

using Json = nlohmann::ordered_json;

using cache::NewSiteInput;
using cache::SitePatch;

// Readers of the two records (object, or array of values in field order).
std::expected<NewSiteInput, std::string> read_new_site(const Json& value);
std::expected<SitePatch, std::string> read_site_patch(const Json& value);

AppResult<std::vector<models::AnalyticsSite>> list_sites(AppState& state);
AppResult<models::AnalyticsSite> add_site(AppHandle& handle, AppState& state, const NewSiteInput& input);
AppResult<models::AnalyticsSite> update_site(AppState& state, const std::string& id, const SitePatch& patch);
AppResult<models::AnalyticsSite> set_site_favorite(AppHandle& handle, AppState& state, const std::string& id,
                                                   bool favorite);
AppResult<void> delete_site(AppHandle& handle, AppState& state, const std::string& id);
AppResult<void> open_in_provider(AppHandle& handle, AppState& state, const std::string& site_id);

// Checks a dashboard link before it is handed to the desktop: an absolute
// http(s) URL without control characters or white space. The error is the
// user-facing message.
AppResult<void> check_dashboard_link(std::string_view link, models::Provider provider);

}  // namespace glimmerdash::commands::sites
