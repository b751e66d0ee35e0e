// The shell in a real WebKitGTK window (under Xvfb): the scheme, the policy,
// the page bridge, events, permissions and the opener.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <gtk/gtk.h>

#include <deque>
#include <fstream>
#include <sstream>
#include <mutex>
#include <thread>

#include "shell/autostart.hpp"
#include "shell/opener.hpp"
#include "shell/shell.hpp"
#include "shell/store.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace glimmerdash::shell {
namespace {

// The page loads one module script and one stylesheet from the app's origin and runs one inline
// script; the policy must let the module run and block the inline script.
const char* kIndex = R"(<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>Test page</title>
<script type="module" src="/assets/app-test.js"></script>
<link rel="stylesheet" href="/assets/app-test.css">
<script>window.inlineRan = true;</script>
</head><body><div id="root"></div></body></html>)";
// The module body; its hash is what the served policy adds to script-src.
const char* kModule = "window.moduleRan = true;";

// Builds a CSP hash source: 'sha256-' plus the base64 of the SHA-256 digest, in single quotes. The
// 32-byte digest encodes to 44 characters, well inside the 64-byte buffer, and EVP_EncodeBlock
// returns that length without the terminating NUL.
std::string sha256_source(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char b64[64] = {};
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

// Compressed test files, kept for the whole process.
struct Files {
  // Deques keep existing elements at fixed addresses when more are added, so the key and data
  // pointers stored in `files` stay valid.
  std::deque<std::string> keys;
  std::deque<std::vector<std::uint8_t>> blobs;
  std::vector<EmbeddedFile> files;
  void add(std::string key, const std::string& data) {
    // Room for the worst-case compressed size plus slack; `size` goes in as the capacity and comes
    // back as the number of bytes written.
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 64);
    std::size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                          reinterpret_cast<const std::uint8_t*>(data.data()), &size, out.data());
    // Keeps only the bytes actually written.
    out.resize(size);
    keys.push_back(std::move(key));
    blobs.push_back(std::move(out));
    files.push_back({keys.back(), blobs.back().data(), blobs.back().size()});
  }
};

// The configured policy carries no hash; the served one is expected to carry the module's hash
// after 'self' in script-src.
const std::string kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "object-src 'none'; base-uri 'self'; form-action 'none'; frame-ancestors 'none'";

Context test_context() {
  // Built once on the first call and never freed, so the asset table of every run points into live
  // data.
  static Files* files = [] {
    auto* f = new Files;
    f->add("/index.html", kIndex);
    f->add("/assets/app-test.js", kModule);
    f->add("/assets/app-test.css", "body { margin: 0; }");
    f->add("/logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    return f;
  }();
  Context ctx;
  // The version here is what app.version returns to the page.
  ctx.identity = {"Glimmerdash", "3.0.1", "com.glimmerdash.app", "test"};
  WindowConfig w;
  w.label = "main";
  w.title = "Glimmerdash";
  // The page reads back 1280 × 860 as its inner size.
  w.width = 1280;
  w.height = 860;
  w.min_width = 900;
  w.min_height = 600;
  ctx.windows = {w};
  ctx.csp = kPolicy;
  ctx.assets = std::make_shared<EmbeddedAssetTable>(files->files);
  ctx.csp_hashes.global_script = {sha256_source(kModule)};
  // One grant for local pages in the "main" window, shared by every command listed.
  CommandGrant g{PageContext::Local, {"main"}, {}};
  // log.write, opener.open_path, window.start_dragging and app.hide are left out, so the page sees
  // them refused.
  for (const char* c : {"app.version", "event.listen", "event.unlisten", "opener.open_url", "window.toggle_maximize",
                        "window.is_maximized", "store.load", "store.set", "store.get", "store.save", "store.keys",
                        "store.reload", "store.reset", "autostart.enable", "autostart.is_enabled",
                        "autostart.disable"})
    ctx.permissions.allowed[c] = {g};
  // Limits opener.open_url to web, mail and phone URLs.
  ctx.permissions.global_scopes["opener"] = UrlScope{{"mailto:*", "tel:*", "http://*", "https://*"}, {}};
  return ctx;
}

struct PageRun {
  // Starts as an error, so a run that never reaches the page fails with "not run".
  Result<Json> result = std::unexpected(std::string("not run"));
  std::vector<std::string> commands;  // the own commands that reached the handler
  std::vector<std::string> opened;  // what reached the desktop's default handler
  std::vector<Json> native_events;
  int exit_status = -1;
  std::string run_error;
};

// Starts a shell with the test page, runs `body` in the page once it has
// loaded (an async function body; its return value is the result), then
// closes the window, which ends the run.
PageRun run_in_page(std::string body, std::vector<std::unique_ptr<Plugin>> extra = {}, Json args = Json::object(),
                    Context context = test_context()) {
  PageRun out;
  // Guards `opened`, which the launcher appends to.
  std::mutex m;
  auto opener = std::make_unique<OpenerPlugin>(true);
  opener->set_launcher([&](const std::string& uri) -> Result<void> {
    std::lock_guard lock(m);
    out.opened.push_back(uri);
    return {};
  });
  Builder b;
  b.plugin(std::move(opener));
  for (auto& p : extra) b.plugin(std::move(p));
  // The program's own command handler, with one command for each behaviour the tests need.
  b.command_handler([&](App& app, std::string_view cmd, const Json& args, Reply reply) {
    out.commands.emplace_back(cmd);
    if (cmd == "echo") return reply(args);
    if (cmd == "list_sites") return reply(Json::array());
    if (cmd == "store_credential") return reply(Json(nullptr));
    // Replies with an error value that is an object rather than a string, which the page receives
    // exactly as it was made.
    if (cmd == "fail") return reply(std::unexpected(Json{{"kind", "not_found"}, {"message", "No such site."}}));
    if (cmd == "worker_echo") {
      // reply and args are copied into the thread, so the answer comes from off the main thread 20
      // ms later.
      std::thread([args, reply] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        reply(args);
      }).detach();
      return;
    }
    if (cmd == "drop") return;  // never answered: the shell must still settle the promise
    if (cmd == "throw") {  // a library exception escapes the handler
      // Parsing malformed text throws, so the exception leaves the handler before reply is called.
      Json j = Json::parse("{not json");
      return reply(j);
    }
    if (cmd == "emit") {
      // From a worker thread, in the order given.
      std::thread([&app, args] {
        for (const auto& e : args["events"]) (void)app.emit(e["event"].get<std::string>(), e["payload"]);
      }).detach();
      return reply(Json(nullptr));
    }
    // Any other name gets the error text the page checks for unknown commands.
    reply(error_value("Command " + std::string(cmd) + " not found"));
  });
  // The main loop outlives this run: a limit left behind would end a later one.
  guint limit = 0;
  b.setup([&, body, args](App& app) -> Result<void> {
    // This native listener is never removed, so it also sees events emitted after the page
    // unsubscribes.
    app.listen("tick", [&](const Json& payload) { out.native_events.push_back(payload); });
    auto w = app.window("main");
    if (!w) return std::unexpected(std::string("no main window"));
    auto started = std::make_shared<bool>(false);
    // The flag makes the body run only once, even if the page finishes loading again.
    w->on_page_loaded([&, w, started, body, args](const std::string&) {
      if (*started) return;
      *started = true;
      // Closing the only window ends the run, which the first page test expects to end with status
      // 0.
      w->evaluate(body, args, [&, w](Result<Json> r) {
        out.result = std::move(r);
        (void)w->close();
      });
    });
    // A watchdog: after 20 s the app exits with status 3, so a hung page cannot stall the test.
    limit = g_timeout_add_seconds(20, +[](gpointer p) -> gboolean {
      static_cast<App*>(p)->exit(3);
      return G_SOURCE_REMOVE;
    }, &app);
    return {};
  });
  auto status = b.run(std::move(context));
  // A watchdog that fired has already removed itself by returning G_SOURCE_REMOVE, so it is
  // removed here only while its id is still found.
  if (limit && g_main_context_find_source_by_id(nullptr, limit)) g_source_remove(limit);
  if (status) out.exit_status = *status;
  else out.run_error = status.error().text;
  return out;
}

class Webview : public ::testing::Test {
 protected:
  void SetUp() override {
    // WebKitGTK needs an X11 or Wayland display to open a window.
    if (!g_getenv("DISPLAY") && !g_getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  }
};

TEST_F(Webview, SchemeServesFilesWithPolicyAndTypes) {
  // '/site/abc' has no file behind it, yet the test expects the index page, with its policy,
  // served for it too.
  auto run = run_in_page(R"JS(
    const head = async (path) => {
      const r = await fetch(path);
      return { status: r.status, type: r.headers.get('content-type'), csp: r.headers.get('content-security-policy'),
               text: await r.text() };
    };
    return {
      origin: location.origin, href: location.href,
      index: await head('/'), deep: await head('/site/abc'), css: await head('/assets/app-test.css'),
      svg: await head('/logo.svg'), js: await head('/assets/app-test.js'),
      moduleRan: window.moduleRan === true, inlineRan: window.inlineRan === true,
      width: window.innerWidth, height: window.innerHeight,
    };
  )JS");
  ASSERT_TRUE(run.result) << run.result.error() << run.run_error;
  const Json& r = *run.result;
  EXPECT_EQ(r["origin"], "glimmerdash://app");
  EXPECT_EQ(r["href"], "glimmerdash://app/index.html");
  // The served policy is the configured one with the module's hash added to script-src.
  std::string policy = "default-src 'self'; script-src 'self' " + sha256_source(kModule) +
                       "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; object-src 'none'; base-uri 'self'; "
                       "form-action 'none'; frame-ancestors 'none'";
  for (const char* page : {"index", "deep"}) {
    SCOPED_TRACE(page);
    EXPECT_EQ(r[page]["status"], 200);
    EXPECT_EQ(r[page]["type"], "text/html; charset=utf-8");
    EXPECT_EQ(r[page]["csp"], policy);
    EXPECT_EQ(r[page]["text"], kIndex);
  }
  EXPECT_EQ(r["css"]["type"], "text/css; charset=utf-8");
  // Only HTML responses carry the policy header.
  EXPECT_TRUE(r["css"]["csp"].is_null());
  EXPECT_EQ(r["svg"]["type"], "image/svg+xml");
  EXPECT_EQ(r["js"]["type"], "text/javascript; charset=utf-8");
  EXPECT_TRUE(r["moduleRan"].get<bool>()) << "the module is allowed by the policy";
  EXPECT_FALSE(r["inlineRan"].get<bool>()) << "the policy blocks inline script";
  EXPECT_EQ(r["width"], 1280);
  EXPECT_EQ(r["height"], 860);
  EXPECT_EQ(run.exit_status, 0) << "closing the last window ends the run with status 0";
}

TEST_F(Webview, BridgeRoundTripCarriesDataIntactAndErrorsAsValues) {
  // The tricky string mixes quotes, a closing script tag, U+2028, U+2029, a surrogate pair and a
  // backslash, so any step that built script text from it unescaped would change it.
  auto run = run_in_page(R"JS(
    const b = window.__glimmerdash;
    const tricky = 'quote " and \' and </script><script>alert(1)</script> and \u2028 line \u2029 and \ud83d\ude00 and \\';
    const out = {};
    out.echo = await b.invoke('echo', { text: tricky, nested: { list: [1, null, true] } });
    out.same = out.echo.text === tricky;
    out.worker = await b.invoke('worker_echo', { text: tricky });
    out.workerSame = out.worker.text === tricky;
    out.noArgs = await b.invoke('echo');
    try { await b.invoke('fail', {}); out.failResolved = true; } catch (e) { out.fail = e; out.failText = JSON.stringify(e); }
    try { await b.invoke('drop', {}); out.dropResolved = true; } catch (e) { out.drop = e; }
    try { await b.invoke('nope', {}); } catch (e) { out.unknown = e; }
    try { await b.invoke('throw', {}); } catch (e) { out.thrown = e; }
    try { await b.invoke('echo', [1, 2]); } catch (e) { out.badArgs = e; }
    out.version = await b.invoke('app.version', {});
    // The bridge cannot be replaced or changed by the page.
    try { window.__glimmerdash.invoke = () => 'hijacked'; } catch (_) {}
    try { delete window.__glimmerdash; } catch (_) {}
    try { window.__glimmerdash = {}; } catch (_) {}
    out.frozen = Object.isFrozen(window.__glimmerdash) && window.__glimmerdash === b &&
                 (await b.invoke('echo', { x: 1 })).x === 1;
    return out;
  )JS");
  ASSERT_TRUE(run.result) << run.result.error() << run.run_error;
  const Json& r = *run.result;
  EXPECT_TRUE(r["same"].get<bool>()) << r["echo"].dump();
  EXPECT_EQ(r["echo"]["nested"], Json::parse(R"({"list":[1,null,true]})"));
  EXPECT_TRUE(r["workerSame"].get<bool>()) << "a reply from a worker thread arrives intact";
  // Invoking with no arguments reaches the handler as an empty object, which echo returns.
  EXPECT_EQ(r["noArgs"], Json::object());
  EXPECT_FALSE(r.contains("failResolved"));
  EXPECT_EQ(r["failText"], R"({"kind":"not_found","message":"No such site."})") << "the error value arrives as made";
  EXPECT_FALSE(r.contains("dropResolved"));
  // The unanswered command still rejects, with a message naming it.
  EXPECT_NE(r["drop"].get<std::string>().find("drop"), std::string::npos);
  EXPECT_EQ(r["unknown"], "Command nope not found");
  // The exception becomes a rejection prefixed with "command throw failed: ".
  EXPECT_EQ(r["thrown"].get<std::string>().rfind("command throw failed: ", 0), 0u) << r["thrown"].dump();
  // Array arguments are refused, and the message names the command.
  EXPECT_NE(r["badArgs"].get<std::string>().find("echo"), std::string::npos);
  EXPECT_EQ(r["version"], "3.0.1");
  // Assignment, deletion and replacement from the page all left the same frozen bridge, still
  // working.
  EXPECT_TRUE(r["frozen"].get<bool>());
}

// The page's message is read under the shared nesting limit: the program's
// dispatcher copies and writes arguments, which recurses once per level.
TEST_F(Webview, DeeplyNestedArgumentsAreRefusedNotRead) {
  // Depth counts the message object, the args object and then the arrays, so nested(total − 2)
  // gives exactly `total` levels: 512 is read and 513 is one past the limit.
  auto run = run_in_page(R"JS(
    const b = window.__glimmerdash;
    // The message object and the args object hold `levels` arrays.
    const nested = (levels) => { let v = 0; for (let i = 0; i < levels; ++i) v = [v]; return v; };
    const out = {};
    for (const [name, total] of [['inside', 512], ['beyond', 513], ['far', 100000]]) {
      try {
        const echoed = await b.invoke('echo', { v: nested(total - 2) });
        out[name] = { ok: JSON.stringify(echoed).length };
      } catch (e) { out[name] = { err: String(e) }; }
    }
    return out;
  )JS");
  ASSERT_TRUE(run.result) << run.result.error() << run.run_error;
  const Json& r = *run.result;
  // JSON.stringify of { v: nested(510) } is 510 '[' plus '0' plus 510 ']' = 1021 characters, plus
  // 5 for `{"v":` and 1 for `}`, giving 1027.
  EXPECT_EQ(r["inside"]["ok"], 2 * 510 + 1 + 6) << r.dump();
  // A message too deep to read cannot show the window's token either, so it is
  // refused as any unproven sender is, and nothing runs.
  EXPECT_EQ(r["beyond"]["err"], "command ? refused: the page is not the app's own") << r.dump();
  // 100000 levels are refused as well; only the fact that it errors is checked.
  EXPECT_TRUE(r["far"].contains("err")) << r.dump();
  EXPECT_EQ(run.exit_status, 0);
}

TEST_F(Webview, EventsReachPageSubscriptionsAndNativeListeners) {
  // The page registers a callback, subscribes it to "tick", has the program emit two events from a
  // worker, then unsubscribes and emits a third that must not reach it.
  auto run = run_in_page(R"JS(
    const b = window.__glimmerdash;
    const tricky = 'x"</script>\u2028y';
    const got = [];
    let done;
    const all = new Promise((resolve) => { done = resolve; });
    const cb = b.registerCallback((m) => { got.push(m); if (got.length === 2) done(); });
    const sub = await b.invoke('event.listen', { event: 'tick', handler: cb });
    await b.invoke('emit', { events: [{ event: 'tick', payload: { text: tricky, n: 1 } },
                                      { event: 'tick', payload: 'site-42' }] });
    await all;
    await b.invoke('event.unlisten', { event: 'tick', eventId: sub });
    await b.invoke('emit', { events: [{ event: 'tick', payload: 'after' }] });
    await new Promise((r) => setTimeout(r, 150));
    return { sub, got, same: got[0].payload.text === tricky };
  )JS");
  ASSERT_TRUE(run.result) << run.result.error() << run.run_error;
  const Json& r = *run.result;
  ASSERT_EQ(r["got"].size(), 2u) << r.dump();
  EXPECT_EQ(r["got"][0]["event"], "tick");
  // Each delivery carries the subscription id that event.listen returned.
  EXPECT_EQ(r["got"][0]["id"], r["sub"]);
  EXPECT_TRUE(r["same"].get<bool>()) << r.dump();
  EXPECT_EQ(r["got"][1]["payload"], "site-42") << "a bare string payload stays a string";
  // The native listener received all three events, including "after", which the page no longer
  // saw.
  ASSERT_EQ(run.native_events.size(), 3u);
  EXPECT_EQ(run.native_events[1], "site-42");
  EXPECT_EQ(run.native_events[2], "after");
}

TEST_F(Webview, PluginCommandsPassThePermissionTableAndTheOpenerScope) {
  // Each attempt records either the value or the rejection, so one run covers every refusal.
  auto run = run_in_page(R"JS(
    const b = window.__glimmerdash;
    const out = {};
    const attempt = async (name, cmd, args) => {
      try { out[name] = { ok: await b.invoke(cmd, args) }; } catch (e) { out[name] = { err: e }; }
    };
    await attempt('logWrite', 'log.write', { message: 'from the page' });
    await attempt('openPath', 'opener.open_path', { path: '/etc/passwd' });
    await attempt('drag', 'window.start_dragging', {});
    await attempt('notGranted', 'app.hide', {});
    await attempt('https', 'opener.open_url', { url: 'https://example.com/a?b=c' });
    await attempt('mail', 'opener.open_url', { url: 'mailto:someone@example.com' });
    await attempt('file', 'opener.open_url', { url: 'file:///etc/passwd' });
    await attempt('ftp', 'opener.open_url', { url: 'ftp://example.com/x' });
    await attempt('caps', 'opener.open_url', { url: 'HTTPS://EXAMPLE.COM/' });
    await attempt('maximized', 'window.is_maximized', {});
    // Links: target _blank to the web goes to the opener, to a file does not;
    // a plain link is left to the page.
    const click = (href, target) => {
      const a = document.createElement('a');
      a.href = href;
      if (target) a.target = target;
      a.textContent = 'link';
      document.body.append(a);
      a.click();
      a.remove();
    };
    click('https://example.org/blank', '_blank');
    click('file:///tmp/blank', '_blank');
    click('#in-page', null);
    await new Promise((r) => setTimeout(r, 200));
    out.hash = location.hash;
    return out;
  )JS");
  ASSERT_TRUE(run.result) << run.result.error() << run.run_error;
  const Json& r = *run.result;
  for (const char* name : {"logWrite", "openPath", "drag", "notGranted"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(r[name].contains("err")) << r[name].dump();
    // Commands with no grant in the table are refused with "is not allowed".
    EXPECT_NE(r[name]["err"].get<std::string>().find("is not allowed"), std::string::npos) << r[name].dump();
  }
  EXPECT_NE(r["logWrite"]["err"].get<std::string>().find("log.write"), std::string::npos);
  EXPECT_TRUE(r["https"].contains("ok"));
  EXPECT_TRUE(r["mail"].contains("ok"));
  for (const char* name : {"file", "ftp", "caps"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(r[name].contains("err"));
    // These commands passed the table, and their URLs were then refused by the opener scope.
    EXPECT_NE(r[name]["err"].get<std::string>().find("is not allowed by the opener"), std::string::npos);
  }
  // Uppercase HTTPS fails because scope globs are case-sensitive.
  EXPECT_NE(r["caps"]["err"].get<std::string>().find("HTTPS://EXAMPLE.COM/"), std::string::npos)
      << "the error names the URL";
  EXPECT_EQ(r["maximized"]["ok"], false);
  // The in-page link navigated the page itself.
  EXPECT_EQ(r["hash"], "#in-page");
  // The _blank link to the web reached the launcher after the two open_url calls; the file link
  // and the in-page link did not.
  EXPECT_EQ(run.opened, (std::vector<std::string>{"https://example.com/a?b=c", "mailto:someone@example.com",
                                                  "https://example.org/blank"}));
}

TEST_F(Webview, KeyValueStoreAndStartAtLoginDoTheirWork) {
  glimmerdash::testing::TempDir tmp;
  std::vector<std::unique_ptr<Plugin>> extra;
  // Stores live under the temporary folder, so nothing outside it is written.
  extra.push_back(std::make_unique<KeyValueStorePlugin>(tmp.path() / "stores"));
  // An executable path with a space checks the quoting of the Exec line.
  extra.push_back(std::make_unique<AutostartPlugin>("glimmerdash", "Glimmerdash", tmp.path() / "autostart",
                                                    "/opt/My Apps/glimmerdash"));
  auto run = run_in_page(R"JS(
    const b = window.__glimmerdash;
    const out = {};
    const rid = await b.invoke('store.load', { path: 'prefs.json', defaults: { theme: 'system' } });
    await b.invoke('store.set', { rid, key: 'zoom', value: { level: 2 } });
    out.get = await b.invoke('store.get', { rid, key: 'zoom' });
    out.missing = await b.invoke('store.get', { rid, key: 'nope' });
    await b.invoke('store.save', { rid });
    await b.invoke('store.reset', { rid });
    out.afterReset = await b.invoke('store.keys', { rid });
    await b.invoke('store.reload', { rid });
    out.afterReload = await b.invoke('store.keys', { rid });
    try { await b.invoke('store.load', { path: '../escape.json' }); } catch (e) { out.escape = e; }
    out.before = await b.invoke('autostart.is_enabled', {});
    await b.invoke('autostart.enable', {});
    out.enabled = await b.invoke('autostart.is_enabled', {});
    return out;
  )JS",
                         std::move(extra));
  ASSERT_TRUE(run.result) << run.result.error() << run.run_error;
  const Json& r = *run.result;
  // store.get answers [value, found].
  EXPECT_EQ(r["get"], Json::parse(R"([{"level":2},true])"));
  EXPECT_EQ(r["missing"], Json::parse("[null,false]"));
  // After reset only the keys from the defaults remain.
  EXPECT_EQ(r["afterReset"], Json::parse(R"(["theme"])"));
  EXPECT_EQ(r["afterReload"], Json::parse(R"(["theme","zoom"])")) << "the saved file is read back";
  // A path leaving the stores folder is refused, and no file appears outside it.
  EXPECT_NE(r["escape"].get<std::string>().find("invalid store name"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "escape.json"));
  EXPECT_EQ(r["before"], false);
  EXPECT_EQ(r["enabled"], true);
  std::ifstream entry(tmp.path() / "autostart" / "glimmerdash.desktop");
  std::stringstream text;
  text << entry.rdbuf();
  // The path with a space is written quoted in the desktop entry.
  EXPECT_NE(text.str().find("Exec=\"/opt/My Apps/glimmerdash\"\n"), std::string::npos) << text.str();
}

TEST_F(Webview, PagesFromElsewhereNeverGetTheBridge) {
  // The page tries to navigate to another site and then opens a popup; neither may move the page
  // or reach the launcher.
  auto run = run_in_page(R"JS(
    const before = location.href;
    location.href = 'https://example.com/';
    await new Promise((r) => setTimeout(r, 300));
    const stayed = location.href === before;
    window.open('https://example.com/popup');
    await new Promise((r) => setTimeout(r, 100));
    return { stayed };
  )JS");
  ASSERT_TRUE(run.result) << run.result.error() << run.run_error;
  EXPECT_TRUE((*run.result)["stayed"].get<bool>());
  EXPECT_TRUE(run.opened.empty()) << "a script navigation is not a link the user followed";

}

TEST_F(Webview, InvocationFromAForeignPageIsRefused) {
  // Built without run_in_page, so the command handler counts every call that reaches it.
  PageRun out;
  Builder b;
  int handled = 0;
  guint limit = 0;
  b.command_handler([&](App&, std::string_view, const Json&, Reply reply) {
    ++handled;
    reply(Json(nullptr));
  });
  b.setup([&](App& app) -> Result<void> {
    auto w = app.window("main");
    auto step = std::make_shared<int>(0);
    // A small state machine: on the first load it navigates to about:blank, and on that page's
    // load it probes for the bridge.
    w->on_page_loaded([&, w, step](const std::string& url) {
      if (*step == 0) {
        *step = 1;
        // The navigation cuts the script short, so its result is ignored.
        w->evaluate("location.href = 'about:blank'; return null;", Json::object(), [](Result<Json>) {});
        return;
      }
      if (*step == 1 && url == "about:blank") {
        *step = 2;
        w->evaluate(R"JS(
          const b = window.__glimmerdash;
          if (!b) return { bridge: false };
          try { await b.invoke('echo', {}); return { bridge: true, resolved: true }; }
          catch (e) { return { bridge: true, err: e }; }
        )JS",
                    Json::object(), [&, w](Result<Json> r) {
                      out.result = std::move(r);
                      (void)w->close();
                    });
      }
    });
    limit = g_timeout_add_seconds(20, +[](gpointer p) -> gboolean {
      static_cast<App*>(p)->exit(3);
      return G_SOURCE_REMOVE;
    }, &app);
    return {};
  });
  auto status = b.run(test_context());
  if (limit && g_main_context_find_source_by_id(nullptr, limit)) g_source_remove(limit);
  ASSERT_TRUE(status);
  ASSERT_TRUE(out.result) << out.result.error();
  const Json& r = *out.result;
  // The bridge may or may not exist on about:blank; if it does, the call must have been refused.
  if (r["bridge"].get<bool>()) {
    ASSERT_TRUE(r.contains("err")) << r.dump();
    EXPECT_NE(r["err"].get<std::string>().find("not the app's own"), std::string::npos);
  }
  // No call from the foreign page reached the handler.
  EXPECT_EQ(handled, 0);
}

// Runs in a frame (NAME is set before it): posts each command straight to the
// message handler, without a token and with a guessed one, and reports the
// answers to the top page.
const char* kFrameProbe = R"JS((async () => {
  const out = { origin: String(self.origin), bridge: typeof window.__glimmerdash };
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.glimmerdash;
  out.handler = !!h;
  const tries = {
    list_sites: {},
    store_credential: { provider: 'plausible', siteId: 'p1', fields: { apiKey: 'from-a-frame' } },
    'opener.open_url': { url: 'https://example.com/from-' + NAME },
  };
  if (h) {
    for (const cmd of Object.keys(tries)) {
      for (const token of [null, 'forged']) {
        const msg = token === null ? { cmd, args: tries[cmd] } : { token, cmd, args: tries[cmd] };
        const key = cmd + (token === null ? '' : ' (guessed token)');
        try { out[key] = JSON.parse(await h.postMessage(JSON.stringify(msg))); }
        catch (e) { out[key] = { thrown: String(e) }; }
      }
    }
  }
  top.postMessage({ frame: NAME, out }, '*');
})();)JS";

// The page builds the frames, waits for their reports, tries to lift the
// token off the bridge and to post past it from the top frame, then uses the
// bridge itself.
const char* kFramesPage = R"JS(
  const b = window.__glimmerdash;
  const reports = {};
  window.addEventListener('message', (e) => { if (e.data && e.data.frame) reports[e.data.frame] = e.data.out; });
  const script = (name) => '<script>const NAME = ' + JSON.stringify(name) + ';\n' + args.probe + '<\/script>';
  const frame = (attrs) => {
    const f = document.createElement('iframe');
    for (const [k, v] of Object.entries(attrs)) f.setAttribute(k, v);
    document.body.append(f);
    return f;
  };
  // Origin "null". (A sandboxed about:blank frame cannot be given a script by
  // a page: the end-to-end test reaches one through WebDriver.)
  frame({ sandbox: 'allow-scripts', srcdoc: script('srcdoc') });
  // The app's own origin, but not the top-level document.
  const same = frame({});
  const s = same.contentDocument.createElement('script');
  s.textContent = 'const NAME = "same-origin";\n' + args.probe;
  same.contentDocument.documentElement.append(s);
  frame({ src: 'data:text/html,' + encodeURIComponent(script('data')) });
  frame({ src: args.http + '/frame' });
  const required = ['srcdoc', 'same-origin'];
  for (let i = 0; i < 100 && !required.every((n) => reports[n]); ++i) await new Promise((r) => setTimeout(r, 50));
  await new Promise((r) => setTimeout(r, 500));  // the other frames, if they load at all

  const h = window.webkit.messageHandlers.glimmerdash;
  const post = async (msg) => JSON.parse(await h.postMessage(JSON.stringify(msg)));
  const out = { reports };
  out.topDirect = await post({ cmd: 'list_sites', args: {} });
  // Whatever the page can see of the bridge and of what it sends.
  const seen = [];
  const look = (v) => { try { seen.push(String(v)); } catch (_) {} };
  for (const k of Object.getOwnPropertyNames(b)) { look(k); look(Function.prototype.toString.call(b[k])); }
  Object.defineProperty(Object.prototype, 'toJSON', { configurable: true, value: function () {
    for (const k of Object.keys(this)) { look(k); look(this[k]); }
    return this;
  } });
  const proto = Object.getPrototypeOf(h);
  const realPost = proto.postMessage;
  proto.postMessage = function (m) { look(m); return realPost.call(this, m); };
  h.postMessage = proto.postMessage;
  out.hooked = await b.invoke('echo', { x: 1 });
  delete Object.prototype.toJSON;
  proto.postMessage = realPost;
  delete h.postMessage;
  const candidates = new Set();
  for (const t of seen) for (const m of t.matchAll(/[A-Za-z0-9_-]{16,}/g)) candidates.add(m[0]);
  out.candidates = candidates.size;
  out.accepted = [];
  for (const c of candidates) {
    const a = await post({ token: c, cmd: 'list_sites', args: {} });
    if (!('err' in a)) out.accepted.push(c);
  }
  out.own = await b.invoke('list_sites', {});
  return out;
)JS";

TEST_F(Webview, OnlyTheTopFramesBridgeReachesCommands) {
  // A local HTTP server provides the page the http frame points to, and its request log shows
  // whether the window ever fetched it.
  glimmerdash::testing::LoopbackServer http;
  http.server().Get("/frame", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string("<!doctype html><script>const NAME = 'http';\n") + kFrameProbe + "</script>",
                    "text/html");
  });
  http.start();
  // A policy that lets every frame run inline script, so the only thing
  // between a frame and the commands is the bridge's own check.
  Context ctx = test_context();
  // Allows inline script in every frame and frames from self, data: and the loopback server.
  ctx.csp = "default-src 'self'; script-src 'self' 'unsafe-inline'; frame-src 'self' data: http://127.0.0.1:*";
  // Under CSP a hash in script-src makes 'unsafe-inline' ignored, so the hash is dropped for the
  // inline probes to run.
  ctx.csp_hashes.global_script.clear();
  // The probe text and the server address reach the page as `args`.
  auto run = run_in_page(kFramesPage, {}, Json{{"probe", kFrameProbe}, {"http", http.base_url()}}, std::move(ctx));
  ASSERT_TRUE(run.result) << run.result.error() << run.run_error;
  const Json& r = *run.result;
  const Json& reports = r["reports"];

  // The exact refusal any command gets from a sender that is not the top page.
  auto refused = [](const std::string& cmd) {
    return Json{{"err", "command " + cmd + " refused: the page is not the app's own"}};
  };
  struct FrameCase {
    const char* name;
    bool must_run;  // data: and http: frames are not loaded into the window at all
    const char* origin;
  };
  for (const FrameCase& c : {FrameCase{"srcdoc", true, "null"}, FrameCase{"same-origin", true, "glimmerdash://app"},
                             FrameCase{"data", false, "null"},
                             FrameCase{"http", false, nullptr}}) {
    SCOPED_TRACE(c.name);
    // A frame that never reported is accepted only for the data: and http: cases.
    if (!reports.contains(c.name)) {
      EXPECT_FALSE(c.must_run) << "the frame's script never reported: " << reports.dump();
      continue;
    }
    const Json& f = reports[c.name];
    // The http frame's origin is not checked.
    if (c.origin) {
      EXPECT_EQ(f["origin"], c.origin);
    }
    EXPECT_EQ(f["bridge"], "undefined") << "only the top frame gets the bridge";
    ASSERT_EQ(f["handler"], true) << "the message handler is reachable from the frame";
    for (const char* cmd : {"list_sites", "store_credential", "opener.open_url"}) {
      EXPECT_EQ(f[cmd], refused(cmd)) << f.dump();
      EXPECT_EQ(f[std::string(cmd) + " (guessed token)"], refused(cmd)) << f.dump();
    }
  }
  EXPECT_EQ(r["topDirect"], refused("list_sites")) << "a page script posting past the bridge is refused too";
  EXPECT_EQ(r["hooked"], (Json{{"x", 1}}));
  // The search found candidate strings, so an empty accepted list means each one was tried and
  // refused.
  EXPECT_GT(r["candidates"].get<int>(), 0);
  EXPECT_EQ(r["accepted"], Json::array()) << "no text the page can read serves as the token";
  EXPECT_EQ(r["own"], Json::array()) << "the app's own page still works";
  // Only the top page's own echo and list_sites calls reached the handler.
  EXPECT_EQ(run.commands, (std::vector<std::string>{"echo", "list_sites"})) << "nothing from a frame ran";
  EXPECT_TRUE(run.opened.empty());
  EXPECT_TRUE(http.requests().empty()) << "the window loads no page from elsewhere, not even into a frame";
}

}  // namespace
}  // namespace glimmerdash::shell

namespace glimmerdash::shell {
namespace {

// Encodes a w × h PNG filled with one colour; gdk_pixbuf_fill takes 0xRRGGBBAA, so every pixel is
// the bytes 0x2E, 0x33, 0x3B, 0xFF.
std::vector<std::uint8_t> png_of(int w, int h) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
  gdk_pixbuf_fill(pb, 0x2E333BFF);
  gchar* buf = nullptr;
  gsize len = 0;
  gdk_pixbuf_save_to_buffer(pb, &buf, &len, "png", nullptr, nullptr);
  g_object_unref(pb);
  std::vector<std::uint8_t> out(buf, buf + len);
  g_free(buf);
  return out;
}

TEST_F(Webview, TrayIconIsCreatedAndTakesMenusTitlesAndImages) {
  auto png = png_of(64, 64);
  auto img = Image::from_png(png);
  ASSERT_TRUE(img) << img.error();
  EXPECT_EQ(img->width, 64);
  EXPECT_EQ(img->rgba.size(), 64u * 64u * 4u);
  // The first pixel's red and alpha bytes show the decoded data is RGBA in the fill's byte order.
  EXPECT_EQ(img->rgba[0], 0x2E);
  EXPECT_EQ(img->rgba[3], 0xFF);
  // Three bytes are not a PNG.
  EXPECT_FALSE(Image::from_png(std::vector<std::uint8_t>{1, 2, 3}));

  struct Seen {
    std::string create_error, duplicate_error;
    bool found = false;
    Menu menu;
    // Starts as a string, so nullopt at the end shows that set_title(std::nullopt) took effect.
    std::optional<std::string> title = "unset";
  } seen;
  // A folder of tray images left by a process that has ended is cleared.
  const char* runtime_dir = g_get_user_runtime_dir();
  auto stale = std::filesystem::path(runtime_dir ? runtime_dir : g_get_tmp_dir()) / "glimmerdash-tray-999999999";
  std::filesystem::create_directories(stale);
  // A file inside means the clearing must remove a non-empty folder.
  std::ofstream(stale / "main-0.png") << "x";
  Builder b;
  b.setup([&](App& app) -> Result<void> {
    Menu first;
    first.append(MenuItem::item("empty", "No sites yet", false)).append(MenuItem::separator_item());
    auto tray = app.create_tray({"main", *img, "Glimmerdash", first, [](App&, const std::string&) {}});
    if (!tray) {
      seen.create_error = tray.error();
    } else {
      // A second tray with the same id is refused with an error naming the id.
      auto dup = app.create_tray({"main", *img, "Glimmerdash", first, {}});
      seen.duplicate_error = dup ? "" : dup.error();
      seen.found = app.tray_by_id("main") != nullptr;
      // From a worker: two redraws; the later one must be what stays.
      std::thread([&app, &seen] {
        auto t = app.tray_by_id("main");
        Menu a, b2;
        a.append(MenuItem::item("site:1", "Alpha · 1 online"));
        b2.append(MenuItem::item("site:1", "Alpha · 2 online")).append(MenuItem::item("quit", "Quit Glimmerdash"));
        (void)t->set_menu(a);
        (void)t->set_title("1");
        (void)t->set_menu(b2);
        (void)t->set_title(std::nullopt);
        (void)t->set_icon(Image{2, 2, std::vector<std::uint8_t>(16, 255)});
        // Reads menu and title on the main thread after all the updates, then closes the window to
        // end the run.
        app.run_on_main([&app, &seen, t] {
          seen.menu = t->menu();
          seen.title = t->title();
          (void)app.window("main")->close();
        });
      }).detach();
    }
    // On failure the window is closed at once, so the run ends and the assertions report the
    // error.
    if (!tray) (void)app.window("main")->close();
    return {};
  });
  auto status = b.run(test_context());
  ASSERT_TRUE(status) << status.error().text;
  ASSERT_EQ(seen.create_error, "");
  EXPECT_NE(seen.duplicate_error.find("main"), std::string::npos);
  EXPECT_TRUE(seen.found);
  // Two items: the later menu replaced the first.
  ASSERT_EQ(seen.menu.items.size(), 2u);
  EXPECT_EQ(seen.menu.items[0].text, "Alpha · 2 online");
  EXPECT_EQ(seen.title, std::nullopt);
  // The stale folder was removed during the run.
  EXPECT_FALSE(std::filesystem::exists(stale));
}

}  // namespace
}  // namespace glimmerdash::shell
