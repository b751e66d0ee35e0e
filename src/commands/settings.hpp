#pragma once
// Settings commands: read, change within bounds, clear all local data, and
// the test notification.
#include "error/error.hpp"
#include "models/settings.hpp"

namespace glimmerdash {
class AppHandle;
class AppState;
}  // namespace glimmerdash

namespace glimmerdash::commands::settings {

AppResult<AppSettings> get_settings(AppState& state);
// The first out-of-bounds field refuses the whole patch; a patch carrying the
// refresh interval wakes the scheduler.
AppResult<AppSettings> update_settings(AppState& state, const SettingsPatch& patch);
AppResult<void> clear_all_data(AppState& state);
AppResult<void> send_test_notification(AppHandle& handle);

}  // namespace glimmerdash::commands::settings
