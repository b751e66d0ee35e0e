#include "shell/notification.hpp"

#include <libnotify/notify.h>

namespace glimmerdash::shell {

std::string NotificationPlugin::escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

Result<void> NotificationPlugin::show(const Notification& n) {
  std::lock_guard lock(mutex_);
  if (!initialised_) {
    if (!notify_init(app_name_.c_str())) return std::unexpected(std::string("could not start libnotify"));
    initialised_ = true;
  }
  // A body goes as markup only to a service that says it parses markup.
  bool markup = false;
  if (GList* caps = notify_get_server_caps()) {
    for (GList* c = caps; c; c = c->next)
      if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) markup = true;
    g_list_free_full(caps, g_free);
  }
  std::string body = markup ? escape_markup(n.body) : n.body;
  NotifyNotification* note = notify_notification_new(n.title.c_str(), body.c_str(), nullptr);
  GError* err = nullptr;
  gboolean ok = notify_notification_show(note, &err);
  g_object_unref(note);
  if (!ok) {
    std::string text = err ? err->message : "the notification service did not accept the notification";
    if (err) g_error_free(err);
    return std::unexpected(text);
  }
  return {};
}

std::vector<std::string> NotificationPlugin::commands() const {
  return {"notification.is_permission_granted", "notification.request_permission", "notification.permission_state",
          "notification.notify", "notification.cancel", "notification.cancel_all", "notification.get_pending",
          "notification.get_active", "notification.remove_active", "notification.remove_all_active",
          "notification.create_channel", "notification.delete_channel", "notification.list_channels",
          "notification.register_action_types", "notification.register_listener", "notification.remove_listener"};
}

void NotificationPlugin::invoke(Invocation inv) {
  const std::string_view n = inv.name;
  // The desktop asks no permission of its own: notifying is always allowed.
  if (n == "is_permission_granted") return inv.reply(Json(true));
  if (n == "request_permission" || n == "permission_state") return inv.reply(Json("granted"));
  if (n == "notify") {
    Json opts = inv.args.contains("options") ? inv.args["options"] : inv.args;
    if (!opts.is_object() || !opts.contains("title") || !opts["title"].is_string())
      return inv.reply(error_value("invalid args `title` for command `notification.notify`: expected a text"));
    Notification note{opts["title"].get<std::string>(),
                      opts.contains("body") && opts["body"].is_string() ? opts["body"].get<std::string>() : ""};
    // The service's answer is awaited off the GUI thread.
    inv.app.runtime().spawn([this, note, reply = inv.reply] {
      auto r = show(note);
      reply(r ? std::expected<Json, Json>(Json(nullptr)) : error_value("could not show the notification: " + r.error()));
    });
    return;
  }
  // Nothing is scheduled, kept or grouped: the lists are empty and removing
  // from them does nothing.
  if (n == "get_pending" || n == "get_active" || n == "list_channels") return inv.reply(Json::array());
  if (n == "cancel" || n == "cancel_all" || n == "remove_active" || n == "remove_all_active")
    return inv.reply(Json(nullptr));
  if (n == "create_channel" || n == "delete_channel" || n == "register_action_types")
    return inv.reply(error_value(inv.command + " is not supported on this desktop"));
  if (n == "register_listener" || n == "remove_listener")
    return inv.reply(error_value(inv.command + " is not supported: notifications here have no actions"));
  inv.reply(error_value("unknown command " + inv.command));
}

}  // namespace glimmerdash::shell
