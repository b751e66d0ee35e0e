/*
 * Answers every updater command with an error. The four known commands say self-update is
 * unavailable and point to the system package manager, and any other name is reported as unknown.
 * Nothing is ever downloaded or run.
 */
#include "shell/updater.hpp"

namespace glimmerdash::shell {

std::vector<std::string> UpdaterPlugin::commands() const {
  return {"updater.check", "updater.download", "updater.install", "updater.download_and_install"};
}

void UpdaterPlugin::invoke(Invocation inv) {
  if (inv.name == "check" || inv.name == "download" || inv.name == "install" || inv.name == "download_and_install")
    return inv.reply(error_value(inv.command +
                                 " is not available: Glimmerdash does not update itself; install updates through "
                                 "your system's package manager"));
  inv.reply(error_value("unknown command " + inv.command));
}

}  // namespace glimmerdash::shell
