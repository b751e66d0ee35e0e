#pragma once
// The start-at-login plug-in: an XDG autostart entry for the program.
#include <filesystem>

#include "shell/shell.hpp"

namespace glimmerdash::shell {

class AutostartPlugin : public Plugin {
 public:
  // `entry_name`: the .desktop file's base name; `folder`: the autostart
  // folder ($XDG_CONFIG_HOME/autostart when empty); `program`: what the entry
  // starts (this executable when empty). No extra launch arguments.
  AutostartPlugin(std::string entry_name, std::string display_name, std::filesystem::path folder = {},
                  std::filesystem::path program = {});
  std::string_view name() const override { return "autostart"; }
  std::vector<std::string> commands() const override;
  void invoke(Invocation inv) override;

  Result<void> enable();
  Result<void> disable();
  Result<bool> is_enabled() const;

 private:
  Result<std::filesystem::path> entry_path() const;
  std::string entry_name_;
  std::string display_name_;
  std::filesystem::path folder_;
  std::filesystem::path program_;
};

}  // namespace glimmerdash::shell
