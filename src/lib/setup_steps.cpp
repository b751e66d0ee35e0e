// The steps of the setup hook after the application state: the tray icon and
// the refresh scheduler plug in here.
#include "lib/run.hpp"
#include "notifications/desktop/notifications.hpp"
#include "scheduler/scheduler.hpp"
#include "tray/tray.hpp"

namespace glimmerdash::lib {

SetupSteps default_setup_steps() {
  SetupSteps steps;
  steps.tray_setup = [](DesktopHandle& h) {
    // The settings page's test button shows through the notification module.
    notifications::install(h);
    return tray::setup(h);
  };
  steps.scheduler_spawn = [](DesktopHandle& h) { scheduler::spawn(h); };
  return steps;
}

}  // namespace glimmerdash::lib
