// The tray: its menu and title as values, its images, the redraw through the
// site commands and "site-refreshed", coalescing, and the menu's actions, in
// a real shell over a real store.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <map>

#include <gtk/gtk.h>

#include "commands/dispatch.hpp"
#include "commands/fake_services.hpp"
#include "fixture.hpp"
#include "runtime/runtime.hpp"
#include "tray/tray.hpp"

namespace glimmerdash::testing {
namespace {

using shell::Menu;
using shell::MenuItem;

// Builds an overview row with only the id, name, starred flag and online count set; every other
// field keeps its default.
models::SiteOverviewRow row(std::string id, std::string name, bool favorite, std::optional<std::uint32_t> online) {
  models::SiteOverviewRow r;
  r.site.id = std::move(id);
  r.site.name = std::move(name);
  r.site.is_favorite = favorite;
  r.visitors_online = online;
  return r;
}

// Appends the fixed end of every tray menu to a copy of m: a separator, Refresh now, Open
// Glimmerdash, another separator and Quit.
Menu tail(Menu m) {
  m.append(MenuItem::separator_item())
      .append(MenuItem::item("refresh", "Refresh now"))
      .append(MenuItem::item("open", "Open Glimmerdash"))
      .append(MenuItem::separator_item())
      .append(MenuItem::item("quit", "Quit Glimmerdash"));
  return m;
}

// With no rows, the site list is a single item "empty" whose enabled flag is false, and there is
// no title.
TEST(TrayMenu, NoSitesShowsTheDisabledPlaceholder) {
  Menu want;
  want.append(MenuItem::item("empty", "No sites yet", false));
  EXPECT_EQ(tray::build_menu({}), tail(want));
  EXPECT_EQ(tray::title_for({}), std::nullopt);
}

// Items follow the rows' order as given, with no sorting. Each id is "site:" plus the whole site
// id, colons included. Each text is the full name, a middle dot, then the count with "online", or
// "no data" when there is no count. 1234567 shows digit for digit.
TEST(TrayMenu, SiteItemsKeepRowOrderAndShowCountsOrNoData) {
  std::vector<models::SiteOverviewRow> rows = {
      row("b", "Beta", true, 0),
      row("a:b", "A very long site name that is never shortened", false, 1),
      row("g", "gamma", false, std::nullopt),
      row("x", "Big", false, 1234567),
  };
  Menu want;
  want.append(MenuItem::item("site:b", "Beta \u00B7 0 online"))
      .append(MenuItem::item("site:a:b", "A very long site name that is never shortened \u00B7 1 online"))
      .append(MenuItem::item("site:g", "gamma \u00B7 no data"))
      .append(MenuItem::item("site:x", "Big \u00B7 1234567 online"));
  EXPECT_EQ(tray::build_menu(rows), tail(want));
}

// Only the first starred row decides the title. Later starred rows are not used even when the
// first has no count, unstarred rows are skipped even when they come first, and a count of 0 still
// gives "0".
TEST(TrayMenu, TitleIsTheCountOfTheFirstStarredRowOnly) {
  struct Case {
    const char* what;
    std::vector<models::SiteOverviewRow> rows;
    std::optional<std::string> title;
  };
  const Case cases[] = {
      {"no starred site", {row("a", "alpha", false, 9)}, std::nullopt},
      {"first starred has a count", {row("b", "Beta", true, 12), row("g", "gamma", true, 5)}, "12"},
      {"first starred has none", {row("b", "Beta", true, std::nullopt), row("g", "gamma", true, 5)}, std::nullopt},
      {"zero is a count", {row("a", "alpha", false, 3), row("b", "Beta", true, 0)}, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(tray::title_for(c.rows), c.title) << c.what;
}

// The pixel at (x, y) as RGBA.
std::array<int, 4> pixel(const shell::Image& img, int x, int y) {
  const auto* p = img.rgba.data() + (static_cast<std::size_t>(y) * img.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Checks each theme's 64 × 64 mark at sample points. The corner and the centre (32, 33) must be
// transparent, and the ring is sampled 20 pixels left of the centre. The dot and the gap are
// placed by angle on a circle of radius 19.25 around the centre.
TEST(TrayImages, EachThemeGetsItsMark) {
  struct Case {
    shell::Theme theme;
    std::array<int, 3> ring, dot;
  };
  for (const Case& c : {Case{shell::Theme::Dark, {255, 255, 255}, {255, 255, 255}},
                        Case{shell::Theme::Light, {0x2E, 0x33, 0x3B}, {0x00, 0x6B, 0xFF}}}) {
    auto img = tray::tray_image_for_theme(c.theme);
    ASSERT_TRUE(img.has_value()) << img.error().message();
    ASSERT_EQ(img->width, 64);
    ASSERT_EQ(img->height, 64);
    ASSERT_EQ(img->rgba.size(), 64u * 64u * 4u);
    EXPECT_EQ(pixel(*img, 0, 0)[3], 0) << "transparent background";
    EXPECT_EQ(pixel(*img, 32, 33)[3], 0) << "hollow centre";
    // On the ring's circle, left of the centre; and the dot at 35 degrees.
    auto ring = pixel(*img, 12, 33);
    // y is subtracted because image rows grow downward. At 35°, 19.25 × cos ≈ 15.77 and 19.25 ×
    // sin ≈ 11.04, truncated to 15 and 11, so the dot is sampled at (47, 22). The gap at 13° gives
    // 18 and 4, pixel (50, 29), which must be less than half opaque.
    auto dot = pixel(*img, 32 + static_cast<int>(19.25 * std::cos(35 * M_PI / 180)),
                     33 - static_cast<int>(19.25 * std::sin(35 * M_PI / 180)));
    EXPECT_EQ((std::array<int, 3>{ring[0], ring[1], ring[2]}), c.ring);
    EXPECT_EQ(ring[3], 255);
    EXPECT_EQ((std::array<int, 3>{dot[0], dot[1], dot[2]}), c.dot);
    EXPECT_EQ(dot[3], 255);
    // The opening at the upper right, between the dot and the ring's end.
    EXPECT_EQ(pixel(*img, 32 + static_cast<int>(19.25 * std::cos(13 * M_PI / 180)),
                    33 - static_cast<int>(19.25 * std::sin(13 * M_PI / 180)))[3] < 128,
              true);
  }
}

// A few bytes that do not decode give an Internal error whose message is the user-facing text
// naming the support address. They also give exactly one warning under the tray's log target.
TEST(TrayImages, UndecodableDataIsTheUsersErrorAndAWarning) {
  TimedLog log;
  const std::uint8_t junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
  auto img = tray::decode_icon(junk);
  ASSERT_FALSE(img.has_value());
  EXPECT_EQ(img.error().kind, AppError::Kind::Internal);
  EXPECT_EQ(img.error().message(), "Glimmerdash could not load its tray icon. Reinstall the app, and write to " +
                                       support_email() + " if it keeps happening.");
  auto lines = log.matching("glimmerdash_lib::tray", "could not decode the tray icon: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Warn);
}

// ---- Coalescing ---------------------------------------------------------------

TEST(TrayRedrawOrder, AnOlderReadNeverReplacesANewerMenu) {
  // Tickets from take() come in order, and admit accepts a ticket only if no newer one was
  // admitted already. The redraw that read its rows first loses once the later one is shown, and a
  // ticket taken afterwards is accepted again.
  tray::NewestOnly order;
  const auto slow = order.take();   // a redraw that read its rows first...
  const auto fresh = order.take();  // ...and one that read them after a later change
  EXPECT_TRUE(order.admit(fresh));
  EXPECT_FALSE(order.admit(slow));
  const auto next = order.take();
  EXPECT_TRUE(order.admit(next));
}

// Twenty calls 15 ms apart, about 300 ms in all, fall inside one 1500 ms delay. pending stays set
// through the burst, and exactly one redraw runs, no earlier than the delay after the first call.
// None follows in the next 300 ms.
TEST(TrayCoalescing, ABurstGivesOneRedrawAfterTheDelay) {
  runtime::Runtime rt(2);
  std::atomic<bool> pending{false};
  std::atomic<int> redraws{0};
  std::atomic<std::int64_t> first_redraw_ms{-1};
  auto start = std::chrono::steady_clock::now();
  auto redraw = [&] {
    // The post-increment lets only the first redraw record its time.
    if (redraws++ == 0)
      first_redraw_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                            .count();
  };
  // Twenty events within about 300 ms; a long delay keeps a slow machine's
  // burst inside it.
  const auto delay = 1500ms;
  for (int i = 0; i < 20; ++i) {
    tray::coalesce(pending, rt, delay, redraw);
    std::this_thread::sleep_for(15ms);
  }
  EXPECT_TRUE(pending.load());
  ASSERT_TRUE(eventually([&] { return redraws.load() == 1; }, 5000ms));
  EXPECT_GE(first_redraw_ms.load(), delay.count());
  EXPECT_FALSE(pending.load());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(redraws.load(), 1);
}

// pending is cleared before the redraw body runs, so an event arriving during a redraw schedules
// another one. A further event while that one is pending adds nothing, giving two redraws in all.
TEST(TrayCoalescing, AnEventDuringARedrawSchedulesOneMore) {
  runtime::Runtime rt(2);
  std::atomic<bool> pending{false};
  std::atomic<int> redraws{0};
  std::promise<void> in_redraw, go_on;
  auto go = go_on.get_future().share();
  tray::coalesce(pending, rt, 50ms, [&, go] {
    redraws++;
    in_redraw.set_value();
    // The first redraw blocks here until the test has sent its two events.
    go.wait();
  });
  in_redraw.get_future().wait();
  EXPECT_FALSE(pending.load()) << "cleared before the rows are read";
  // Two events while the first redraw still runs: one more redraw.
  tray::coalesce(pending, rt, 50ms, [&] { redraws++; });
  tray::coalesce(pending, rt, 50ms, [&] { redraws++; });
  go_on.set_value();
  ASSERT_TRUE(eventually([&] { return redraws.load() == 2; }, 2000ms));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(redraws.load(), 2);
}

// ---- In the shell -------------------------------------------------------------------

class TrayTest : public DesktopTest {
 protected:
  // Options whose setup registers the tray through tray::setup. An ASSERT inside the lambda only
  // leaves the lambda, but the failure still marks the test.
  static Options with_tray() {
    Options o;
    o.setup = [](Desktop& d) {
      auto made = tray::setup(d.handle);
      ASSERT_TRUE(made.has_value()) << made.error().message();
    };
    return o;
  }
  // The tray is looked up by the id "main", which is the id tray::setup registers it under.
  static std::shared_ptr<shell::TrayIcon> icon(Desktop& d) { return d.app.tray_by_id("main"); }
  // Separators are skipped, so the fixed end of a menu contributes only refresh, open and quit.
  static std::vector<std::string> ids(const Menu& m) {
    std::vector<std::string> out;
    for (const auto& i : m.items)
      if (!i.separator) out.push_back(i.id);
    return out;
  }
  // Invokes a command on the GUI thread, as the page does, and waits for its answer.
  static std::expected<Json, Json> command(Desktop& d, std::string_view name, const Json& args) {
    std::promise<std::expected<Json, Json>> answer;
    auto future = answer.get_future();
    on_gui(d.app, [&] {
      commands::command_handler(d.handle, name, args, [&](std::expected<Json, Json> a) { answer.set_value(a); });
    });
    return future.get();
  }
};

// The sites are stored before the tray is drawn, so the first draw already lists them: starred
// Beta and gamma first, then alpha.
TEST_F(TrayTest, SetupDrawsTheStoreSitesStarredFirstWithTheFirstStarredCountAsTitle) {
  TimedLog log;
  std::string alpha, beta, gamma;
  Options o = with_tray();
  auto draw = o.setup;
  o.setup = [&](Desktop& d) {
    alpha = add_site(d.state, "alpha");
    beta = add_site(d.state, "Beta", true);
    gamma = add_site(d.state, "gamma", true);
    auto now = std::chrono::system_clock::now();
    // The last argument is the online count: 7 for alpha, none for Beta, 5 for gamma.
    put_snapshot(d.state, alpha, models::DateRange::today(), 10, now, 7);
    put_snapshot(d.state, beta, models::DateRange::today(), 10, now, std::nullopt);
    put_snapshot(d.state, gamma, models::DateRange::today(), 10, now, 5);
    draw(d);
  };
  desktop([&](Desktop& d) {
    auto tray = icon(d);
    ASSERT_TRUE(tray);
    EXPECT_EQ(ids(tray->menu()),
              (std::vector<std::string>{"site:" + beta, "site:" + gamma, "site:" + alpha, "refresh", "open", "quit"}));
    EXPECT_EQ(tray->menu().items[0].text, "Beta \u00B7 no data");
    EXPECT_EQ(tray->menu().items[2].text, "alpha \u00B7 7 online");
    // Beta comes first among the starred and has no count: no title, whatever gamma shows.
    EXPECT_EQ(tray->title(), std::nullopt);
  }, o);
  // Setup logs the registration at info level.
  EXPECT_TRUE(log.has("glimmerdash_lib::tray", "tray icon registered", log::Level::Info));
}

// Each site command redraws before it answers, so the menu and title are checked right after the
// reply, with no waiting.
TEST_F(TrayTest, SiteCommandsRedrawAtOnce) {
  desktop([&](Desktop& d) {
    auto tray = icon(d);
    ASSERT_TRUE(tray);
    EXPECT_EQ(ids(tray->menu()), (std::vector<std::string>{"empty", "refresh", "open", "quit"}));
    EXPECT_EQ(tray->title(), std::nullopt);

    std::string a = add_site(d.state, "alpha");
    std::string b = add_site(d.state, "beta");
    auto now = std::chrono::system_clock::now();
    put_snapshot(d.state, a, models::DateRange::today(), 1, now, 4);
    put_snapshot(d.state, b, models::DateRange::today(), 1, now, 9);

    // Starring beta: it moves first and its count becomes the title.
    auto starred = command(d, "set_site_favorite", {{"id", b}, {"favorite", true}});
    ASSERT_TRUE(starred.has_value()) << starred.error().dump();
    EXPECT_EQ(ids(tray->menu()), (std::vector<std::string>{"site:" + b, "site:" + a, "refresh", "open", "quit"}));
    // beta's count of 9 becomes the title because beta is now the first starred row.
    EXPECT_EQ(tray->title(), "9");

    // Unstarring the only starred site removes the title.
    ASSERT_TRUE(command(d, "set_site_favorite", {{"id", b}, {"favorite", false}}).has_value());
    EXPECT_EQ(tray->title(), std::nullopt);
    // With no site starred, alpha is listed before beta again.
    EXPECT_EQ(ids(tray->menu()), (std::vector<std::string>{"site:" + a, "site:" + b, "refresh", "open", "quit"}));

    // Deleting a site also redraws, dropping that site's item.
    ASSERT_TRUE(command(d, "delete_site", {{"id", a}}).has_value());
    EXPECT_EQ(ids(tray->menu()), (std::vector<std::string>{"site:" + b, "refresh", "open", "quit"}));
  }, with_tray());
}

// Twenty "site-refreshed" events lead to a redraw after the burst; the title reaches "3" within
// the wait.
TEST_F(TrayTest, SiteRefreshedEventsRedrawOnceTheBurstHasSettled) {
  desktop([&](Desktop& d) {
    auto tray = icon(d);
    ASSERT_TRUE(tray);
    std::string a = add_site(d.state, "alpha", true);
    put_snapshot(d.state, a, models::DateRange::today(), 1, std::chrono::system_clock::now(), 3);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(d.app.emit("site-refreshed", Json{{"siteId", a}, {"row", nullptr}}));
    ASSERT_TRUE(eventually([&] { return tray->title() == std::optional<std::string>("3"); }, 3000ms));
    EXPECT_EQ(ids(tray->menu()), (std::vector<std::string>{"site:" + a, "refresh", "open", "quit"}));
    // REDRAW_PENDING is the process-wide flag behind coalescing; it must clear once the redraw has
    // run.
    EXPECT_TRUE(eventually([] { return !tray::REDRAW_PENDING.load(); }));
  }, with_tray());
}

// Renaming the sites table makes the next read fail. The tray keeps its earlier title and menu,
// and one warning is logged.
TEST_F(TrayTest, AFailedRedrawKeepsWhatTheTrayShowed) {
  TimedLog log;
  desktop([&](Desktop& d) {
    auto tray = icon(d);
    ASSERT_TRUE(tray);
    std::string a = add_site(d.state, "alpha", true);
    put_snapshot(d.state, a, models::DateRange::today(), 1, std::chrono::system_clock::now(), 3);
    // update redraws synchronously, so the title is already "3" when it returns.
    tray::update(d.handle);
    ASSERT_EQ(tray->title(), "3");
    sql(d.state, "ALTER TABLE sites RENAME TO sites_gone");
    tray::update(d.handle);
    EXPECT_EQ(tray->title(), "3");
    EXPECT_EQ(ids(tray->menu()), (std::vector<std::string>{"site:" + a, "refresh", "open", "quit"}));
  }, with_tray());
  auto lines = log.matching("glimmerdash_lib::tray", "could not update the tray: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Warn);
}

// Before the tray exists, the handle's tray_update logs nothing and tray::update logs the single
// line below; neither call fails.
TEST_F(TrayTest, UpdateWithoutAnIconIsLoggedNotFailed) {
  TimedLog log;
  desktop([&](Desktop& d) {
    // The site commands redraw through the handle; before the tray exists that does nothing.
    d.handle.tray_update();
    tray::update(d.handle);
  });
  EXPECT_EQ(log.messages("glimmerdash_lib::tray"),
            std::vector<std::string>{"could not update the tray: the tray icon is not registered"});
}

// Unreadable stored data is no reason to go without a tray: the settings'
// error is the settings page's, and a broken snapshot counts as none.
TEST_F(TrayTest, SetupSucceedsOverUnreadableSettingsAndSnapshots) {
  // Broken settings and an unreadable snapshot still leave a tray. The site is listed without a
  // title, since its snapshot counts as none, and each problem is logged once under the analytics
  // target.
  TimedLog log;
  Options o;
  o.setup = [](Desktop& d) {
    std::string a = add_site(d.state, "alpha", true);
    put_snapshot(d.state, a, models::DateRange::today(), 1, std::chrono::system_clock::now(), 3);
    break_settings(d.state);
    sql(d.state, "UPDATE snapshots SET payload = '{\"oops\":1}'");
    auto made = tray::setup(d.handle);
    ASSERT_TRUE(made.has_value()) << made.error().debug();
    auto icon = d.app.tray_by_id("main");
    ASSERT_TRUE(icon);
    EXPECT_EQ(ids(icon->menu()), (std::vector<std::string>{"site:" + a, "refresh", "open", "quit"}));
    EXPECT_EQ(icon->title(), std::nullopt);
  };
  desktop([](Desktop&) {}, o);
  EXPECT_EQ(
      log.matching("glimmerdash_lib::commands::analytics", "ignoring the unreadable cached today snapshot").size(), 1u);
  EXPECT_EQ(log.matching("glimmerdash_lib::commands::analytics", "could not read the settings").size(), 1u);
}

// When the sites table cannot be read, setup fails with a Database error and no tray is
// registered.
TEST_F(TrayTest, SetupFailsWhenTheStoreCannotBeRead) {
  Options o;
  o.setup = [](Desktop& d) {
    sql(d.state, "ALTER TABLE sites RENAME TO sites_gone");
    auto made = tray::setup(d.handle);
    EXPECT_FALSE(made.has_value());
    if (!made) {
      EXPECT_EQ(made.error().kind, AppError::Kind::Database);
    }
    EXPECT_FALSE(d.app.tray_by_id("main"));
  };
  desktop([](Desktop&) {}, o);
}

// Only "site:" items send tray-open-site, with everything after the prefix as the payload, so
// "a:b" stays whole. Without a window, both the site pick and "open" log that there is none, and
// the placeholder and unknown ids are logged as unrecognised.
TEST_F(TrayTest, PickingASiteSendsItsIdWholeEvenWithoutAWindow) {
  TimedLog log;
  std::vector<Json> opened;
  std::mutex m;
  desktop([&](Desktop& d) {
    d.app.listen("tray-open-site", [&](const Json& payload) {
      std::lock_guard lock(m);
      opened.push_back(payload);
    });
    // The site need not exist any more: the tray does not check.
    on_gui(d.app, [&] { tray::on_menu_event(d.handle, "site:a:b"); });
    on_gui(d.app, [] {});  // the event is delivered on the GUI thread after the pick
    on_gui(d.app, [&] { tray::on_menu_event(d.handle, "open"); });
    on_gui(d.app, [&] { tray::on_menu_event(d.handle, "empty"); });
    on_gui(d.app, [&] { tray::on_menu_event(d.handle, "sites:x"); });
  }, with_tray());
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], Json("a:b"));
  EXPECT_EQ(log.messages("glimmerdash_lib::tray"),
            (std::vector<std::string>{"tray icon registered", "no main window to show", "no main window to show",
                                      "unrecognised tray menu item 'empty'",
                                      "unrecognised tray menu item 'sites:x'"}));
}

// Each "refresh" pick runs one full pass, so two picks give two "skipping" lines for the site
// without a stored secret. With broken settings, the third pass fails and logs the failure without
// adding a third skip.
TEST_F(TrayTest, RefreshNowRunsOneFullPassPerPickAndLogsAFailure) {
  TimedLog log;
  desktop([&](Desktop& d) {
    add_site(d.state, "alpha");
    on_gui(d.app, [&] {
      tray::on_menu_event(d.handle, "refresh");
      tray::on_menu_event(d.handle, "refresh");
    });
    // Each pass skips the site whose login has no stored secret.
    ASSERT_TRUE(log.wait_for("glimmerdash_lib::commands::analytics", "skipping ", 2));
    // Breaking the settings makes the next pass fail before it reaches the site.
    break_settings(d.state);
    on_gui(d.app, [&] { tray::on_menu_event(d.handle, "refresh"); });
    ASSERT_TRUE(log.wait_for("glimmerdash_lib::tray", "tray refresh failed: "));
  }, with_tray());
  EXPECT_EQ(log.matching("glimmerdash_lib::commands::analytics", "skipping ").size(), 2u);
}

// "Refresh now" picked many times during a slow pass, beside as many
// refresh_all_sites commands: the waiting passes hold none of the run time's
// workers, so a snapshot command answers at once; then every pass runs, one
// at a time.
TEST_F(TrayTest, RefreshNowPicksWaitingForASlowPassHoldNoWorker) {
  MeteredServices svc;  // outlives the shell and its HTTP client
  std::atomic<int> commands_answered{0}, events{0};
  std::string other;
  desktop([&](Desktop& d) {
    // Two sites of one account; with one place, each pass starts with "a-slow".
    std::string ref = cache::new_uuid_v4();
    {
      // Both sites share one credential holding a key for each, so every pass refreshes both.
      auto db = d.state.db();
      ASSERT_TRUE(db.has_value());
      ASSERT_TRUE(cache::insert_credential(*db, ref, models::Provider::Clicky, "Account").has_value());
      models::ProviderCredentials login(std::map<std::string, std::string>{
          {"username", "ann"}, {"password", "pw"}, {"sitekey:a-slow", "k"}, {"sitekey:b-other", "k"}});
      ASSERT_TRUE(d.state.vault().put(*db, ref, login).has_value());
      for (const char* name : {"a-slow", "b-other"}) {
        auto site = cache::insert_site(*db, {models::Provider::Clicky, name, name, std::string(name) + ".example", ref, false});
        ASSERT_TRUE(site.has_value());
        if (site->name == "b-other") other = site->id;
      }
    }
    // Only one refresh runs at a time, so a pass held on "a-slow" cannot move on to the other
    // site.
    change_settings(d.state, [](AppSettings& s) { s.refresh_concurrency = 1; });
    d.app.listen("site-refreshed", [&](const shell::Json&) { ++events; });
    // Requests for "a-slow" stop at the hold until open_hold is called, which keeps the first pass
    // running.
    svc.hold("a-slow");
    auto refresh_command = [&] {
      commands::command_handler(d.handle, "refresh_all_sites", Json::object(), [&](std::expected<Json, Json> a) {
        EXPECT_TRUE(a.has_value()) << a.error().dump();
        ++commands_answered;
      });
    };
    on_gui(d.app, refresh_command);
    // The twenty rounds are queued only once the first pass is held.
    ASSERT_TRUE(eventually([&] { return svc.waiting_at_hold() == 1; }));
    for (int i = 0; i < 20; ++i) {
      on_gui(d.app, [&] {
        tray::on_menu_event(d.handle, "refresh");
        refresh_command();
      });
    }
    // 40 waiters: twenty tray picks and twenty commands, all queued on the sweep lock rather than
    // running.
    ASSERT_TRUE(eventually([&] { return d.state.sweep_lock().waiting() == 40; }));

    std::promise<std::expected<Json, Json>> snapshot;
    auto answer = snapshot.get_future();
    on_gui(d.app, [&] {
      commands::command_handler(d.handle, "fetch_snapshot", Json{{"siteId", other}, {"range", "today"}},
                                [&](std::expected<Json, Json> a) { snapshot.set_value(std::move(a)); });
    });
    // The snapshot must answer within 2 s while the passes wait. The hold is opened before the
    // assertion, so the queued passes can still drain if it fails.
    bool answered = answer.wait_for(2s) == std::future_status::ready;
    svc.open_hold();
    ASSERT_TRUE(answered) << "fetch_snapshot waited behind the queued passes";
    EXPECT_TRUE(answer.get().has_value());

    // 21 answered commands: the first one plus twenty more. The events come from 41 passes (1 + 20
    // picks + 20 commands), each refreshing both sites: 41 × 2 = 82.
    ASSERT_TRUE(eventually([&] { return commands_answered.load() == 21 && events.load() == 41 * 2; }, 60s));
  }, with_tray());
  // No site ever had two requests in flight at once, so the passes ran one after another.
  EXPECT_EQ(svc.max_in_flight_one_site(), 1u);  // no two passes at once
}

// exit_at_end is turned off, so the run ends only through the Quit item, whose status must be 0.
TEST_F(TrayTest, QuitEndsTheProgramWithStatusZero) {
  Options o = with_tray();
  o.exit_at_end = false;
  int status = desktop([&](Desktop& d) { d.app.run_on_main([&] { tray::on_menu_event(d.handle, "quit"); }); }, o);
  EXPECT_EQ(status, 0);
}

// With a window present, "open" shows it and a site pick sends its id. A theme change swaps only
// the image: the menu and title stay as they were, and nothing but the registration is logged.
TEST_F(TrayTest, WithTheWindowPicksBringItForwardAndThemeChangesLeaveMenuAndTitle) {
  TimedLog log;
  Options o = with_tray();
  auto draw = o.setup;
  o.window = true;
  o.setup = [&](Desktop& d) {
    auto id = add_site(d.state, "alpha", true);
    put_snapshot(d.state, id, models::DateRange::today(), 1, std::chrono::system_clock::now(), 2);
    draw(d);
  };
  std::vector<Json> opened;
  desktop([&](Desktop& d) {
    d.app.listen("tray-open-site", [&](const Json& payload) { opened.push_back(payload); });
    auto tray = icon(d);
    ASSERT_TRUE(tray);
    auto menu = tray->menu();
    on_gui(d.app, [&] { tray::on_menu_event(d.handle, "open"); });
    on_gui(d.app, [&] {
      // Visibility is read on the GUI thread after the pick's task has run.
      auto visible = d.app.window("main")->is_visible();
      ASSERT_TRUE(visible.has_value());
      EXPECT_TRUE(*visible);
    });
    on_gui(d.app, [&] { tray::on_menu_event(d.handle, "site:s1"); });
    on_gui(d.app, [] {});
    // The desktop turns dark: the window reports it, the tray swaps its image.
    on_gui(d.app, [&] {
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
      EXPECT_EQ(d.app.window("main")->theme(), shell::Result<shell::Theme>(shell::Theme::Dark));
    });
    // apply_theme is called directly here, and it must leave the menu and title as they were.
    on_gui(d.app, [&] { tray::apply_theme(d.handle, shell::Theme::Light); });
    EXPECT_EQ(tray->menu(), menu);
    EXPECT_EQ(tray->title(), "2");
  }, o);
  EXPECT_EQ(opened, std::vector<Json>{Json("s1")});
  EXPECT_EQ(log.messages("glimmerdash_lib::tray"), std::vector<std::string>{"tray icon registered"});
}

// The settings portal's colour scheme is the desktop's own preference: it is
// asked for without holding up the start, wins over GTK's setting, and its
// changes are followed.
TEST_F(TrayTest, TheSettingsPortalsColourSchemeWinsAndItsChangesAreFollowed) {
  // A mock D-Bus service takes the settings portal's well-known name and object path.
  MockService portal("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop");
  ASSERT_TRUE(portal.start({"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                            "org.freedesktop.portal.Settings"}))
      << "no portal stand-in (python3-dbusmock)";
  // color-scheme 1 is dark; the answer is a variant holding the value.
  ASSERT_NE(portal.call("AddMethod", g_variant_new("(sssss)", "org.freedesktop.portal.Settings", "Read", "ss", "v",
                                                   "ret = dbus.UInt32(1, variant_level=1)")),
            nullptr);
  Options o = with_tray();
  o.window = true;
  desktop([&](Desktop& d) {
    // Reads the window's theme on the GUI thread, and returns nullopt when that read fails.
    auto theme = [&] {
      std::optional<shell::Theme> t;
      on_gui(d.app, [&] {
        if (auto r = d.app.window("main")->theme()) t = *r;
      });
      return t;
    };
    // The portal is asked without holding up start-up, so the test waits for its dark answer
    // instead of expecting it at once.
    EXPECT_TRUE(eventually([&] { return theme() == shell::Theme::Dark; })) << "the portal's dark preference";
    // GTK's own setting does not override what the portal said.
    on_gui(d.app, [&] { g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr); });
    EXPECT_EQ(theme(), shell::Theme::Dark);
    // EmitSignal takes the signal's arguments as an array of variants, so each argument is wrapped
    // once. The value is a variant inside that wrapper, because the signal's third argument has
    // type v.
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", g_variant_new_string("org.freedesktop.appearance"));
    g_variant_builder_add(&args, "v", g_variant_new_string("color-scheme"));
    g_variant_builder_add(&args, "v", g_variant_new_variant(g_variant_new_uint32(2)));
    ASSERT_NE(portal.call("EmitSignal", g_variant_new("(sssav)", "org.freedesktop.portal.Settings", "SettingChanged",
                                                      "ssv", &args)),
              nullptr);
    EXPECT_TRUE(eventually([&] { return theme() == shell::Theme::Light; })) << "the portal's change to light";
  }, o);
}

}  // namespace
}  // namespace glimmerdash::testing
