/* The floor for the start-up benchmark: a bare WebKitGTK window of the same
 * size loading a static page from a custom scheme, whose module script sends
 * one script message that the native side answers. Not part of the program. */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

/* Loaded as a module, main.js runs after the page is parsed and may use top-level await. */
static const char kIndex[] =
    "<!doctype html><html><head><meta charset=utf-8><title>bare</title>"
    "<script type=module src=/main.js></script></head><body><h1>Bare</h1></body></html>";
/* Top-level await holds the title change until the native reply arrives; with the reply "pong" the
   title becomes "answered pong". */
static const char kMain[] =
    "const v = await window.webkit.messageHandlers.bridge.postMessage({cmd: 'ping'});"
    "document.title = 'answered ' + v;";

/* Answers every request of the scheme: the path /main.js gets the script, and any other path, or
   none, gets the page. */
static void serve(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  const char* path = webkit_uri_scheme_request_get_path(request);
  int js = path && strcmp(path, "/main.js") == 0;
  const char* body = js ? kMain : kIndex;
  /* Both bodies are static arrays, so the stream gets no free function; strlen leaves out the
     final NUL. */
  GInputStream* stream = g_memory_input_stream_new_from_data(body, (gssize)strlen(body), NULL);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, (gint64)strlen(body));
  webkit_uri_scheme_response_set_content_type(response, js ? "text/javascript" : "text/html");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", js ? "text/javascript" : "text/html");
  /* The policy admits only scripts from the page's own origin, so main.js must come through this
     scheme. */
  soup_message_headers_append(headers, "Content-Security-Policy", "default-src 'self'; script-src 'self'");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

/* Every message to the bridge handler gets the same answer, made in the JavaScript context of the
   message's own value. */
static gboolean on_message(WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  (void)ucm;
  (void)data;
  JSCValue* answer = jsc_value_new_from_json(jsc_value_get_context(value), "\"pong\"");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  /* TRUE tells WebKit the reply was taken care of here. */
  return TRUE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* ctx = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(ctx, "bare", serve, NULL, NULL);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  /* Registering with reply makes postMessage return a promise; the signal detail must match the
     name "bridge". */
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bridge", NULL);
  g_signal_connect(ucm, "script-message-with-reply-received::bridge", G_CALLBACK(on_message), NULL);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, NULL));
  /* --no-compositing: painted as the program paints its page, for a second floor. */
  if (argc > 1 && strcmp(argv[1], "--no-compositing") == 0)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), view);
  /* Closing the window stops the main loop, and main then returns 0. */
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://app/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
