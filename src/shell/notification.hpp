#pragma once
// The desktop-notification plug-in: notifications through the desktop's
// notification service on the session bus, waiting for the service's answer
// so that a refusal or a missing service is reported as a failure.
#include "shell/shell.hpp"

namespace glimmerdash::shell {

struct Notification {
  std::string title;
  std::string body;  // plain text; escaped when the service parses markup
};

class NotificationPlugin : public Plugin {
 public:
  explicit NotificationPlugin(std::string app_name = "Glimmerdash") : app_name_(std::move(app_name)) {}
  std::string_view name() const override { return "notification"; }
  std::vector<std::string> commands() const override;
  void invoke(Invocation inv) override;

  // Any thread. Blocks until the service has accepted the notification or
  // failed; the error is the service's (or the bus's) text.
  Result<void> show(const Notification& n);

  // "&", "<" and ">" as entities: for services that parse body markup.
  static std::string escape_markup(std::string_view text);

  // Tests reach a service on a bus of their own; empty means the session bus.
  void set_bus_address(std::string address) { bus_address_ = std::move(address); }

 private:
  std::string app_name_;
  std::string bus_address_;
};

}  // namespace glimmerdash::shell
