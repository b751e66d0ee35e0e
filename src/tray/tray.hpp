#pragma once
// The tray icon "main": its menu of watched sites with their visitors online,
// its title (the visitors online of the first starred site) and its image,
// which follows the window's theme.
//
// Every operation that takes the handle runs against the running shell; the
// menu and title are plain values, so they can be built and checked on their
// own.
#include <atomic>
#include <mutex>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "models/models.hpp"
#include "shell/shell.hpp"

namespace glimmerdash::lib {
class DesktopHandle;
}
namespace glimmerdash::runtime {
class Runtime;
}

namespace glimmerdash::tray {

inline constexpr std::string_view kLogTarget = "glimmerdash_lib::tray";
inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kWindowLabel = "main";
inline constexpr std::string_view kTooltip = "Glimmerdash";
inline constexpr std::string_view kOpenSiteEvent = "tray-open-site";
inline constexpr std::string_view kSiteRefreshedEvent = "site-refreshed";
inline constexpr std::string_view kSiteItemPrefix = "site:";
// One redraw per burst of "site-refreshed" events, this long after its first.
inline constexpr std::chrono::milliseconds kRedrawDelay{400};

// True from the moment an event schedules a redraw until that redraw is about
// to read the overview rows.
inline std::atomic<bool> REDRAW_PENDING{false};

// Orders redraws that run on several threads: a ticket is taken before the
// rows are read; admit() answers a held lock to install under, or an empty
// one when a redraw with newer rows has already installed.
class NewestOnly {
 public:
  std::uint64_t take();
  std::unique_lock<std::mutex> admit(std::uint64_t ticket);

 private:
  std::atomic<std::uint64_t> next_{0};
  std::mutex mutex_;
  std::uint64_t installed_ = 0;
};

// Creates the icon, attaches the theme and "site-refreshed" handlers, installs
// the redraw as the handle's tray update and draws once. GUI thread, once.
AppResult<void> setup(lib::DesktopHandle& handle);

// Rebuilds menu and title from the overview rows (taking the store lock
// itself, so never call it while holding that lock). Never fails: failures are
// logged. Any thread.
void update(lib::DesktopHandle& handle);

// The "site-refreshed" listener: schedules one redraw per burst.
void update_coalesced(lib::DesktopHandle& handle);

// The coalescing itself: when `pending` was false, sets it and starts a task
// that sleeps `delay`, clears `pending` and calls `redraw`; else does nothing.
void coalesce(std::atomic<bool>& pending, runtime::Runtime& runtime, std::chrono::milliseconds delay,
              std::function<void()> redraw);

// The menu for these rows, in their order.
shell::Menu build_menu(std::span<const models::SiteOverviewRow> rows);
// "{name} · {n} online" or "{name} · no data".
std::string site_item_text(const models::SiteOverviewRow& row);
// The count of the first starred row, or none.
std::optional<std::string> title_for(std::span<const models::SiteOverviewRow> rows);

// The built-in image for a window theme (dark: light-on-dark; else dark-on-light).
AppResult<shell::Image> tray_image_for_theme(shell::Theme theme);
// Decodes tray image data; a failure is logged and becomes the user's error.
AppResult<shell::Image> decode_icon(std::span<const std::uint8_t> png);

// Swaps the icon image on a theme change; failures are logged.
void apply_theme(lib::DesktopHandle& handle, shell::Theme theme);
// Unminimises, shows and focuses the window "main" (GUI thread).
void show_window(lib::DesktopHandle& handle);
// The action of a picked menu item (GUI thread).
void on_menu_event(lib::DesktopHandle& handle, std::string_view item_id);

}  // namespace glimmerdash::tray
