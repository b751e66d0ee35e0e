#include "tray/tray.hpp"

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include "commands/analytics.hpp"
#include "lib/desktop_handle.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "state/state.hpp"
#include "tray/icons.hpp"

namespace glimmerdash::tray {
namespace {

void warn(const std::string& message) { log::warn(kLogTarget, message); }

// Redraws run on several threads (a coalesced one on the run time, direct ones
// after a site change). Each takes a ticket before it reads the rows, and only
// installs if no redraw that read later rows has installed already, so an
// older menu never replaces a newer one.
NewestOnly g_newest;

// Builds the rows first: a failure leaves the tray as it was.
AppResult<void> redraw(lib::DesktopHandle& handle) {
  const std::uint64_t ticket = g_newest.take();
  auto rows = commands::analytics::overview_rows(handle.state());
  if (!rows) return std::unexpected(rows.error());
  auto install = g_newest.admit(ticket);
  if (!install) return {};
  auto icon = handle.app().tray_by_id(kTrayId);
  if (!icon) return std::unexpected(AppError::internal("the tray icon is not registered"));
  if (auto set = icon->set_menu(build_menu(*rows)); !set) return std::unexpected(AppError::internal(set.error()));
  if (auto set = icon->set_title(title_for(*rows)); !set) return std::unexpected(AppError::internal(set.error()));
  return {};
}

}  // namespace

std::uint64_t NewestOnly::take() { return ++next_; }

std::unique_lock<std::mutex> NewestOnly::admit(std::uint64_t ticket) {
  std::unique_lock lock(mutex_);
  if (ticket < installed_) return {};
  installed_ = ticket;
  return lock;
}

std::string site_item_text(const models::SiteOverviewRow& row) {
  if (row.visitors_online) return row.site.name + " \u00B7 " + std::to_string(*row.visitors_online) + " online";
  return row.site.name + " \u00B7 no data";
}

shell::Menu build_menu(std::span<const models::SiteOverviewRow> rows) {
  shell::Menu menu;
  for (const auto& row : rows)
    menu.append(shell::MenuItem::item(std::string(kSiteItemPrefix) + row.site.id, site_item_text(row)));
  if (rows.empty()) menu.append(shell::MenuItem::item("empty", "No sites yet", false));
  menu.append(shell::MenuItem::separator_item());
  menu.append(shell::MenuItem::item("refresh", "Refresh now"));
  menu.append(shell::MenuItem::item("open", "Open Glimmerdash"));
  menu.append(shell::MenuItem::separator_item());
  menu.append(shell::MenuItem::item("quit", "Quit Glimmerdash"));
  return menu;
}

std::optional<std::string> title_for(std::span<const models::SiteOverviewRow> rows) {
  for (const auto& row : rows) {
    if (!row.site.is_favorite) continue;
    // Only the first starred site counts, with or without a number.
    if (row.visitors_online) return std::to_string(*row.visitors_online);
    return std::nullopt;
  }
  return std::nullopt;
}

AppResult<shell::Image> decode_icon(std::span<const std::uint8_t> png) {
  auto image = shell::Image::from_png(png);
  if (!image) {
    warn("could not decode the tray icon: " + image.error());
    return std::unexpected(
        AppError::internal(with_support("Glimmerdash could not load its tray icon. Reinstall the app, and write to ")));
  }
  return std::move(*image);
}

AppResult<shell::Image> tray_image_for_theme(shell::Theme theme) {
  return decode_icon(theme == shell::Theme::Dark ? icons::light_on_dark() : icons::dark_on_light());
}

void update(lib::DesktopHandle& handle) {
  if (auto done = redraw(handle); !done) warn("could not update the tray: " + done.error().message());
}

void coalesce(std::atomic<bool>& pending, runtime::Runtime& runtime, std::chrono::milliseconds delay,
              std::function<void()> redraw_fn) {
  if (pending.exchange(true)) return;  // the redraw already scheduled reads this event's row too
  runtime.spawn([&pending, delay, redraw_fn = std::move(redraw_fn)] {
    std::this_thread::sleep_for(delay);
    // Cleared before any row is read: an event from now on schedules another redraw.
    pending.exchange(false);
    redraw_fn();
  });
}

void update_coalesced(lib::DesktopHandle& handle) {
  coalesce(REDRAW_PENDING, handle.runtime(), kRedrawDelay, [&handle] { update(handle); });
}

void apply_theme(lib::DesktopHandle& handle, shell::Theme theme) {
  auto image = tray_image_for_theme(theme);
  if (!image) {
    warn("could not build tray icon for " + std::string(shell::theme_name(theme)) + ": " + image.error().message());
    return;
  }
  auto icon = handle.app().tray_by_id(kTrayId);
  if (!icon) return;
  if (auto set = icon->set_icon(std::move(*image)); !set)
    warn("could not swap tray icon for " + std::string(shell::theme_name(theme)) + ": " + set.error());
}

void show_window(lib::DesktopHandle& handle) {
  auto window = handle.app().window(kWindowLabel);
  if (!window) {
    warn("no main window to show");
    return;
  }
  // All three are asked for, whatever the earlier ones answered.
  shell::Result<void> results[] = {window->unminimize(), window->show(), window->set_focus()};
  for (const auto& r : results)
    if (!r) warn("could not bring the window forward: " + r.error());
}

void on_menu_event(lib::DesktopHandle& handle, std::string_view id) {
  if (id == "quit") {
    handle.app().exit(0);
    return;
  }
  if (id == "open") {
    show_window(handle);
    return;
  }
  if (id == "refresh") {
    // Queues behind a running pass without holding a worker, then runs a full
    // one; its events redraw the tray.
    handle.runtime().spawn([&handle] {
      commands::analytics::sweep_all_sites(handle, handle.state(), [](AppResult<commands::analytics::RefreshSummary> done) {
        if (!done) warn("tray refresh failed: " + done.error().message());
      });
    });
    return;
  }
  if (id.starts_with(kSiteItemPrefix)) {
    std::string site_id(id.substr(kSiteItemPrefix.size()));
    show_window(handle);
    if (auto sent = handle.app().emit(kOpenSiteEvent, shell::Json(site_id)); !sent)
      warn("could not open " + site_id + " from the tray: " + sent.error());
    return;
  }
  warn("unrecognised tray menu item '" + std::string(id) + "'");
}

AppResult<void> setup(lib::DesktopHandle& handle) {
  auto rows = commands::analytics::overview_rows(handle.state());
  if (!rows) return std::unexpected(rows.error());

  shell::App& app = handle.app();
  auto window = app.window(kWindowLabel);
  shell::Theme theme = shell::Theme::Light;
  if (window) {
    if (auto t = window->theme()) theme = *t;
  }
  auto image = tray_image_for_theme(theme);
  if (!image) return std::unexpected(image.error());

  shell::TrayOptions options;
  options.id = std::string(kTrayId);
  options.icon = std::move(*image);
  options.tooltip = std::string(kTooltip);
  options.menu = build_menu(*rows);
  options.on_menu_event = [&handle](shell::App&, const std::string& item_id) { on_menu_event(handle, item_id); };
  auto icon = app.create_tray(std::move(options));
  if (!icon) return std::unexpected(AppError::internal(icon.error()));

  if (window) window->on_theme_changed([&handle](shell::Theme t) { apply_theme(handle, t); });
  app.listen(std::string(kSiteRefreshedEvent), [&handle](const shell::Json&) { update_coalesced(handle); });
  // The site commands redraw through the handle from now on.
  handle.on_tray_update = [&handle] { update(handle); };

  update(handle);
  log::info(kLogTarget, "tray icon registered");
  return {};
}

}  // namespace glimmerdash::tray
