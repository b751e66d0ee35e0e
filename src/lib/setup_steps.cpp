// The steps of the setup hook after the application state: the tray icon and
// the refresh scheduler plug in here.
#include "lib/run.hpp"

namespace glimmerdash::lib {

SetupSteps default_setup_steps() {
  SetupSteps steps;
  // steps.tray_setup = [](DesktopHandle& h) { return tray::setup(h); };
  // steps.scheduler_spawn = [](DesktopHandle& h) { scheduler::spawn(h); };
  return steps;
}

}  // namespace glimmerdash::lib
