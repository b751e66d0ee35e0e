#pragma once
// The self-update plug-in. It holds the update-verification key and the
// update addresses, and answers its commands; it never downloads or runs
// anything: this build is updated through the system's packages.
#include "shell/shell.hpp"

namespace glimmerdash::shell {

class UpdaterPlugin : public Plugin {
 public:
  UpdaterPlugin(std::string public_key, std::vector<std::string> endpoints)
      : public_key_(std::move(public_key)), endpoints_(std::move(endpoints)) {}
  std::string_view name() const override { return "updater"; }
  std::vector<std::string> commands() const override;
  void invoke(Invocation inv) override;
  const std::string& public_key() const { return public_key_; }
  const std::vector<std::string>& endpoints() const { return endpoints_; }

 private:
  std::string public_key_;
  std::vector<std::string> endpoints_;
};

}  // namespace glimmerdash::shell
