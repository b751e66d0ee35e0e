/*
 * Backs the notification commands with the desktop notification service on D-Bus. invoke checks a
 * notify request and hands show to a worker of the app's run time. show opens a bus connection,
 * asks the service for its capabilities, escapes the body when the service parses markup, sends
 * Notify, and reports the service's error text. The other commands answer at once with fixed
 * values or refusals. No state is kept per notification; calls share only the app name and the
 * optional bus address.
 */
#include "shell/notification.hpp"

#include <gio/gio.h>

namespace glimmerdash::shell {

// Entities make the output longer than the reserved size; for example "a<b & c" becomes "a&lt;b
// &amp; c". Quotes pass through unchanged.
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

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// Applies to each of the two calls in show, so after connecting, one notification can hold its
// worker for up to about twenty seconds.
constexpr int kCallTimeoutMs = 10000;

// Returns the GError's message and frees the error, or the fallback when no error was set; err
// must not be used afterwards.
std::string take_error(GError* err, const char* fallback) {
  std::string text = err ? err->message : fallback;
  if (err) g_error_free(err);
  return text;
}

}  // namespace

Result<void> NotificationPlugin::show(const Notification& n) {
  // Every call goes to the service by its well-known name, so a service that
  // restarted meanwhile is reached afresh (a cached proxy would keep the old
  // owner on threads that run no main loop).
  GError* err = nullptr;
  // Both branches return a connection the caller owns, released after Notify. A private address is
  // dialled with flags that authenticate as a client and register with the bus the way the session
  // bus connection does.
  GDBusConnection* bus =
      bus_address_.empty()
          ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err)
          : g_dbus_connection_new_for_address_sync(
                bus_address_.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &err);
  if (!bus) return std::unexpected("no session bus: " + take_error(err, "unknown error"));
  // A body goes as markup only to a service that says it parses markup.
  bool markup = false;
  // A failure of this query, including its timeout, is not reported: markup stays false and the
  // body goes as plain text.
  if (GVariant* caps = g_dbus_connection_call_sync(bus, kService, kPath, kService, "GetCapabilities", nullptr,
                                                   G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                   nullptr, nullptr)) {
    GVariantIter* it = nullptr;
    const char* cap = nullptr;
    g_variant_get(caps, "(as)", &it);
    // With "&s" each string is borrowed from the iterator and released by the loop itself, so cap
    // is never freed here.
    while (g_variant_iter_loop(it, "&s", &cap))
      if (g_strcmp0(cap, "body-markup") == 0) markup = true;
    g_variant_iter_free(it);
    g_variant_unref(caps);
  }
  std::string body = markup ? escape_markup(n.body) : n.body;
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // The arguments, in order: the app name, 0 as the id to replace (a new notification), no icon,
  // the title as summary, the body, empty action and hint lists, and -1 so the service picks the
  // expiry. g_variant_new ends both builders, so they need no clearing.
  GVariant* r = g_dbus_connection_call_sync(
      bus, kService, kPath, kService, "Notify",
      g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u, "", n.title.c_str(), body.c_str(), &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &err);
  // The connection is released before the reply is checked, so both outcomes drop it.
  g_object_unref(bus);
  if (!r) return std::unexpected(take_error(err, "the notification service did not accept the notification"));
  g_variant_unref(r);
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
    // The fields may be nested under "options" or sit at the top level of args. A missing or
    // non-text body becomes empty.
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
  // Reached by any name not handled above, including names that commands() does not list.
  inv.reply(error_value("unknown command " + inv.command));
}

}  // namespace glimmerdash::shell
