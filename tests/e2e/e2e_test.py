#!/usr/bin/python3
"""End-to-end test of the real desktop program.

Runs glimmerdash-e2e (the real program with Clicky's address pointed at a
local fake) on a session bus of its own, with a notification daemon stand-in
(python3-dbusmock) and a StatusNotifierWatcher stand-in, and drives the real
web view through WebKitWebDriver:

  the page loads under the content security policy, a command round trip and
  a refusal, commands posted from frames of other origins refused, onboarding
  -> connect a Clicky account -> pick a site -> overview -> site detail, the
  tray menu over D-Bus, a test notification as the daemon received it, the
  log file, and the exit status when the window closes.

Needs a display: run it under xvfb-run (CTest does, through scripts/test.sh);
without DISPLAY it starts one itself. Exit status 77 means a tool is missing.
"""
import argparse
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback

SKIP = 77


def skip(why):
    print(f"SKIP: {why}")
    sys.exit(SKIP)


try:
    import dbus
    from selenium import webdriver
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver.common.by import By
    from selenium.webdriver.webkitgtk.options import Options
except ImportError as e:  # Debian's python3-selenium and python3-dbus import only under /usr/bin/python3
    skip(f"{e} (install python3-selenium and python3-dbus, run with /usr/bin/python3)")

DRIVER = shutil.which("WebKitWebDriver")
HERE = os.path.dirname(os.path.abspath(__file__))

TEST_TITLE = "Test notification from Glimmerdash"
TEST_BODY = "This is a test. Real alerts arrive here when your traffic spikes, drops, or goes quiet."
USERNAME, PASSWORD = "e2e@example.com", "e2e pass word"
LOG_LINE = re.compile(r"^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[[^\]]+\]\[(TRACE|DEBUG|INFO|WARN|ERROR)\] ")


class Failure(Exception):
    pass


SESSION_TIMEOUT = 60


def end_children_named(name):
    """Ends our own child processes with that command name."""
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat.rsplit(")", 1)[1].split()[1])
        if ppid == os.getpid() and name.startswith(comm):
            try:
                os.kill(int(d), signal.SIGTERM)
            except ProcessLookupError:
                pass


def wait_for(what, fn, timeout=20.0, interval=0.1):
    """Polls fn until it returns a true value; fails naming `what`."""
    deadline = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < deadline:
        try:
            value = fn()
            if value:
                return value
        except (WebDriverException, dbus.DBusException, OSError) as e:
            last_error = e
        time.sleep(interval)
    detail = f" (last error: {str(last_error).strip()[:300]})" if last_error else ""
    raise Failure(f"timed out after {timeout:.0f} s waiting for {what}{detail}")


def step(name):
    print(f"--- {name}", flush=True)


class Harness:
    def __init__(self, args):
        self.args = args
        self.tmp = tempfile.mkdtemp(prefix="glimmerdash-e2e-")
        self.procs = []  # (name, Popen) in start order
        self.bus_pid = None
        self.driver = None
        self.env = dict(os.environ)

    # ---- background services ------------------------------------------------
    def start_bus(self):
        out = subprocess.run(
            ["dbus-daemon", "--session", "--fork", "--nopidfile", "--print-address=1", "--print-pid=1"],
            capture_output=True, text=True, timeout=10, check=True,
        ).stdout.split()
        self.bus_address, self.bus_pid = out[0], int(out[1])
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        self.bus = dbus.bus.BusConnection(self.bus_address)

    def spawn(self, name, argv, **kw):
        log = open(os.path.join(self.tmp, f"{name}.log"), "w")
        p = subprocess.Popen(argv, env=self.env, stdout=kw.pop("stdout", log), stderr=log, **kw)
        self.procs.append((name, p))
        return p

    def wait_name(self, name):
        wait_for(f"the bus name {name}", lambda: self.bus.name_has_owner(name), timeout=15)

    def start_services(self):
        self.spawn("notifications", ["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"])
        self.items_file = os.path.join(self.tmp, "tray-items")
        open(self.items_file, "w").close()
        self.spawn("watcher", ["/usr/bin/python3", os.path.join(HERE, "sni_watcher.py"), self.items_file])
        self.fake = self.spawn("fake-clicky", [self.args.fake_clicky, USERNAME, PASSWORD],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.clicky_url = self.fake.stdout.readline().strip()
        if not self.clicky_url.startswith("http://127.0.0.1:"):
            raise Failure(f"the fake Clicky printed no address (got {self.clicky_url!r})")
        self.wait_name("org.freedesktop.Notifications")
        self.wait_name("org.kde.StatusNotifierWatcher")

    def fake_requests(self):
        self.fake.stdin.write("requests\n")
        self.fake.stdin.flush()
        lines = []
        for line in self.fake.stdout:
            line = line.rstrip("\n")
            if line == ".":
                break
            lines.append(line)
        return lines

    # ---- the program under WebDriver ------------------------------------------
    def start_program(self):
        for d in ("data", "config", "cache"):
            os.makedirs(os.path.join(self.tmp, d))
        self.env.update({
            "XDG_DATA_HOME": os.path.join(self.tmp, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.tmp, "config"),
            "XDG_CACHE_HOME": os.path.join(self.tmp, "cache"),
            "GLIMMERDASH_AUTOMATION": "1",
            "GTK_A11Y": "none",
            "NO_AT_BRIDGE": "1",
            "TZ": "UTC",
            "LANG": "C.UTF-8",
        })
        # The driver starts the program itself; a small launcher records its
        # id, its output and its exit status for the checks.
        self.launcher = os.path.join(self.tmp, "launch.sh")
        with open(self.launcher, "w") as f:
            f.write('#!/bin/sh\n'
                    f'"$@" >"{self.tmp}/program.out" 2>&1 &\n'
                    f'echo $! >"{self.tmp}/program.pid"\n'
                    'wait $!\n'
                    f'echo $? >"{self.tmp}/program.status.part"\n'
                    f'mv "{self.tmp}/program.status.part" "{self.tmp}/program.status"\n')
        os.chmod(self.launcher, 0o755)

        opts = Options()
        opts.binary_location = self.launcher
        for a in (self.args.program, "--automation", f"--endpoint=clicky={self.clicky_url}"):
            opts.add_argument(a)
        opts.set_capability("browserName", "Glimmerdash")
        # WebDriver's own process inherits our environment; the program inherits its.
        os.environ.clear()
        os.environ.update(self.env)
        # A program that never lets the driver in leaves New Session waiting
        # without an answer: end the driver after a while so the failure is told.
        watchdog = threading.Timer(SESSION_TIMEOUT, end_children_named, ("WebKitWebDriver",))
        watchdog.start()
        try:
            self.driver = webdriver.WebKitGTK(executable_path=DRIVER, options=opts,
                                              service_log_path=os.path.join(self.tmp, "webdriver.log"))
        except WebDriverException as e:
            raise Failure(f"no WebDriver session with the program within {SESSION_TIMEOUT} s "
                          f"(program status {self.program_status()}): {str(e).strip()[:300]}")
        finally:
            watchdog.cancel()
        self.driver.set_script_timeout(20)
        self.driver.implicitly_wait(0)

    def program_pid(self):
        try:
            with open(os.path.join(self.tmp, "program.pid")) as f:
                return int(f.read().strip())
        except (OSError, ValueError):
            return None

    def program_status(self):
        try:
            with open(os.path.join(self.tmp, "program.status")) as f:
                return int(f.read().strip())
        except (OSError, ValueError):
            return None

    # ---- page helpers -------------------------------------------------------
    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def invoke(self, command, args=None):
        """Runs a command through the page bridge: {"ok": value} or {"err": value}."""
        return self.driver.execute_async_script(
            """
            const [command, args, done] = arguments;
            window.__glimmerdash.invoke(command, args).then(
              (v) => done({ ok: v === undefined ? null : v }),
              (e) => done({ err: e instanceof Error ? e.message : e }));
            """, command, args or {})

    def by_text(self, css, text, exact=False):
        """The visible elements matching css whose text contains (or is) text."""
        return self.js(
            """
            const [css, text, exact] = arguments;
            return [...document.querySelectorAll(css)].filter((el) => {
              const t = (el.innerText || el.textContent || '').trim();
              return (exact ? t === text : t.includes(text)) && el.getClientRects().length > 0;
            });
            """, css, text, exact)

    def click_text(self, css, text, exact=False, what=None):
        els = wait_for(what or f"{css} with the text {text!r}", lambda: self.by_text(css, text, exact))
        els[0].click()

    def wait_css(self, css, what=None, timeout=20):
        return wait_for(what or css, lambda: self.driver.find_elements(By.CSS_SELECTOR, css), timeout=timeout)

    def body_text(self):
        return self.js("return document.body.innerText")

    def type_into(self, css, value):
        el = self.wait_css(css)[0]
        el.clear()
        el.send_keys(value)

    # ---- tray over D-Bus --------------------------------------------------------
    def tray_labels(self):
        with open(self.items_file) as f:
            items = [line.split() for line in f if line.strip()]
        if not items:
            return None
        name, path = items[-1]
        item = self.bus.get_object(name, path)
        menu_path = item.Get("org.kde.StatusNotifierItem", "Menu", dbus_interface=dbus.PROPERTIES_IFACE)
        menu = self.bus.get_object(name, menu_path)
        _revision, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"),
                                           dbus_interface="com.canonical.dbusmenu")
        labels = []

        def walk(node):
            _id, props, children = node
            if props.get("type") == "separator":
                labels.append("---")
            elif "label" in props:
                labels.append(str(props["label"]) + ("" if props.get("enabled", True) else " [disabled]"))
            for c in children:
                walk(c)

        walk(layout)
        return labels[1:] if labels and labels[0] == "" else labels

    def notifications(self):
        obj = self.bus.get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications")
        calls = obj.GetCalls(dbus_interface="org.freedesktop.DBus.Mock")
        return [(str(c[2][3]), str(c[2][4])) for c in calls if c[1] == "Notify"]

    # ---- teardown -------------------------------------------------------------
    def stop(self):
        if self.driver is not None:
            try:
                self.driver.service.stop()
            except Exception:  # the driver may already be gone
                pass
        pid = self.program_pid()
        if pid and self.program_status() is None:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for name, p in reversed(self.procs):
            if p.poll() is None:
                if p.stdin:
                    p.stdin.close()
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        if self.bus_pid:
            try:
                os.kill(self.bus_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass

    def dump(self):
        for name in ("program.out", "webdriver.log", "notifications.log", "watcher.log", "fake-clicky.log"):
            path = os.path.join(self.tmp, name)
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    text = f.read()[-4000:]
                if text.strip():
                    print(f"===== {name} (tail)\n{text}")
        for log in glob.glob(os.path.join(self.tmp, "data", "*", "logs", "*.log")):
            with open(log, errors="replace") as f:
                print(f"===== {log} (tail)\n{f.read()[-3000:]}")


# Runs inside a frame: posts each command straight to the page's message
# handler, past the bridge (which only the top frame has).
FRAME_PROBE = """
    const done = arguments[arguments.length - 1];
    const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.glimmerdash;
    const out = { handler: !!h, bridge: typeof window.__glimmerdash };
    const tries = [
      ['list_sites', {}],
      ['store_credential', { provider: 'plausible', secrets: { apiKey: 'from-a-frame' }, label: 'frame' }],
      ['opener.open_url', { url: 'https://example.com/from-a-frame' }],
    ];
    (async () => {
      for (const [cmd, args] of tries) {
        try { out[cmd] = JSON.parse(await h.postMessage(JSON.stringify({ cmd, args }))); }
        catch (e) { out[cmd] = { thrown: String(e) }; }
      }
    })().then(() => done(out), (e) => done({ failed: String(e) }));
"""


def frames_get_nothing(h):
    """Frames inside the app's page reach the message handler, but no command."""
    d = h.driver
    frames = [
        ("a sandboxed srcdoc frame", {"sandbox": "allow-scripts", "srcdoc": "<p>srcdoc</p>"}),
        ("a sandboxed about:blank frame", {"sandbox": "allow-scripts", "src": "about:blank"}),
        ("a data: URL frame", {"src": "data:text/html,<p>data</p>"}),
        ("a frame of an http page on 127.0.0.1", {"src": h.clicky_url + "/"}),
    ]
    for what, attrs in frames:
        el = h.js("""
            const f = document.createElement('iframe');
            for (const [k, v] of Object.entries(arguments[0])) f.setAttribute(k, v);
            document.body.append(f);
            return f;
        """, attrs)
        time.sleep(0.3)  # let the frame load (or be refused its page)
        d.switch_to.frame(el)
        try:
            got = d.execute_async_script(FRAME_PROBE)
        finally:
            d.switch_to.default_content()
        h.js("arguments[0].remove()", el)
        if not got.get("handler") or got.get("bridge") != "undefined":
            raise Failure(f"{what}: expected the bare message handler and no bridge, found {got}")
        for cmd in ("list_sites", "store_credential", "opener.open_url"):
            want = {"err": f"command {cmd} refused: the page is not the app's own"}
            if got.get(cmd) != want:
                raise Failure(f"{what}: {cmd} posted to the message handler answered {got.get(cmd)}, not {want}")
    # The policy refuses to load the data: and http pages (the frames keep
    # their first, empty document); those refusals are this step's own.
    blocked = h.js("return window.__e2eViolations.splice(0)")
    if any(not v.startswith("frame-src ") for v in blocked):
        raise Failure(f"policy violations while probing the frames: {blocked}")
    stored = h.invoke("list_credentials")
    if stored != {"ok": []}:
        raise Failure(f"a frame's store_credential left a login behind: list_credentials answered {stored}")
    sites = h.invoke("list_sites")
    if not isinstance(sites.get("ok"), list):
        raise Failure(f"the app's own page no longer reaches list_sites: {sites}")


def scenario(h):
    step("start the program under WebDriver")
    h.start_program()
    d = h.driver

    step("the page loads from the app's origin under the policy")
    wait_for("the page bridge and the front end", lambda: h.js(
        "return !!window.__glimmerdash && document.readyState === 'complete' && !!document.querySelector('#root *, h1')"))
    if h.js("return !!document.querySelector('script[src*=\"index-placeholder\"]')"):
        raise Failure("the program embeds the placeholder page, not the front end: build ui/ (npm run build) "
                      "before the program")
    url = d.current_url
    if not url.startswith("glimmerdash://app/"):
        raise Failure(f"the window shows {url!r}, not a page of glimmerdash://app/")
    h.js("""
        window.__e2eViolations = [];
        document.addEventListener('securitypolicyviolation',
          (e) => window.__e2eViolations.push(e.violatedDirective + ' ' + e.blockedURI));
    """)
    policy = h.driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        fetch(location.origin + '/index.html').then(
          (r) => done(r.headers.get('content-security-policy')), (e) => done('fetch failed: ' + e));
    """)
    directives = {d.split()[0]: d.split()[1:] for d in (policy or "").split(";") if d.strip()}
    script_src = directives.get("script-src", [])
    if "'self'" not in script_src or "'unsafe-inline'" in script_src or "'unsafe-eval'" in script_src:
        raise Failure(f"the index page's Content-Security-Policy header reads {policy!r}")
    if h.js("try { (0, eval)('1'); return true } catch (e) { return false }"):
        raise Failure("eval ran in the page: the policy allows 'unsafe-eval'")
    styled = h.js("return [...document.styleSheets].some((s) => { try { return s.cssRules.length > 0 } catch (e) { return false } })")
    if not styled:
        raise Failure("no style sheet with rules is applied: the embedded style sheet did not load")
    # Violations during the load itself go only to the console; what the
    # policy would have blocked shows as missing: the module ran (the page
    # rendered), the style sheet applied (above), and every image decoded.
    broken = h.js("return [...document.images].filter((i) => !(i.complete && i.naturalWidth > 0)).map((i) => i.src)")
    if broken:
        raise Failure(f"images that did not load: {broken}")
    # An inline script must be refused by the policy, and the refusal seen.
    h.js("const s = document.createElement('script'); s.textContent = 'window.__e2eInline = 1'; document.head.appendChild(s);")
    wait_for("the policy's refusal of an inline script", lambda: h.js("return window.__e2eViolations.length > 0"), timeout=5)
    if h.js("return window.__e2eInline === 1"):
        raise Failure("an inline script ran: the page is not under script-src 'self'")
    probe = h.js("return window.__e2eViolations.splice(0)")
    if not any(v.startswith("script-src") for v in probe):
        raise Failure(f"the inline script's refusal names another directive: {probe}")

    step("a command round trip through the bridge, and a refusal")
    version = h.invoke("app.version")
    if not isinstance(version.get("ok"), str) or not re.fullmatch(r"\d+\.\d+\.\d+", version["ok"]):
        raise Failure(f"app.version answered {version}")
    providers = h.invoke("list_providers")
    ids = [p.get("id") for p in providers.get("ok") or []]
    if "clicky" not in ids:
        raise Failure(f"list_providers answered without clicky: {providers}")
    refused = h.invoke("window.start_dragging")
    if "err" not in refused or "window.start_dragging" not in str(refused["err"]):
        raise Failure(f"window.start_dragging was not refused by name: {refused}")

    step("frames of other origins get nothing")
    frames_get_nothing(h)

    step("onboarding: connect a Clicky account against the fake service")
    d.execute_script("location.hash = '#/onboarding'")
    h.click_text("button#account-provider", "", what="the provider picker")
    h.click_text("li[role=option]", "Clicky", what="Clicky in the provider list")
    h.click_text("button, [role=tab]", "Account login", exact=True, what="the account-login tab")
    h.type_into("#account-username", USERNAME)
    h.type_into("#account-password", PASSWORD)
    h.click_text("button[type=submit]", "Connect account", exact=True)
    wait_for("the site selection step", lambda: "Select sites to track" in h.body_text(), timeout=20)
    wait_for("the account's two sites", lambda: h.by_text("label", "Shop") and h.by_text("label", "Blog"))

    step("pick a site")
    h.by_text("label", "Blog")[0].find_element(By.CSS_SELECTOR, "input[type=checkbox]").click()
    wait_for("one site selected", lambda: "1 of 2 selected" in h.body_text(), timeout=5)
    h.click_text("button", "Finish", exact=True)
    wait_for("the finished step", lambda: "You're all set" in h.body_text() or "You\u2019re all set" in h.body_text())
    h.click_text("button", "Go to overview")

    step("the overview shows the site")
    wait_for("the site's card on the overview", lambda: h.js(
        "return location.hash.replace(/^#/, '') === '/' && !!document.querySelector('a[href^=\"#/site/\"]')"))
    text = h.body_text()
    if "Blog" not in text or "Shop" in text:
        raise Failure(f"the overview should show Blog and not Shop; it reads:\n{text[:1500]}")
    wait_for("a stats request for site 202 at the fake Clicky",
             lambda: any(r.startswith("/api/stats/4?") and "site_id=202" in r for r in h.fake_requests()))
    # The fake's count for today, formatted by the page's own number format.
    visitors = h.js("return new Intl.NumberFormat(undefined, { maximumFractionDigits: 3 }).format(1234)")
    try:
        wait_for(f"the fake's visitor count {visitors} on the site's card", lambda: h.js(
            "const main = document.querySelector('main') || document.body;"
            "return (main.innerText.replace(/\\s+/g, ' ') + ' ').includes('Today ' + arguments[0] + ' ')", visitors))
    except Failure as e:
        raise Failure(f"{e}; the overview reads:\n{h.body_text()[:1500]}")

    step("site detail")
    h.wait_css("a[href^='#/site/']")[0].click()
    wait_for("the site detail page", lambda: h.js(
        "const h1 = document.querySelector('h1'); return location.hash.startsWith('#/site/') && !!h1 && h1.innerText.trim() === 'Blog'"))
    wait_for("the fake's top page /pricing on the site detail page", lambda: "/pricing" in h.body_text())

    step("the tray menu over D-Bus")
    want_tail = ["---", "Refresh now", "Open Glimmerdash", "---", "Quit Glimmerdash"]
    labels = wait_for("the tray menu with the site and its fixed items", lambda: (
        lambda ls: ls if ls and ls[-5:] == want_tail and any(x.startswith("Blog \u00b7 ") for x in ls) else None)(
        h.tray_labels()), timeout=20)
    sites = labels[:-5]
    if sites not in (["Blog \u00b7 7 online"], ["Blog \u00b7 no data"]):
        raise Failure(f"the tray's site items read {sites}")

    step("a test notification as the daemon received it")
    d.execute_script("location.hash = '#/settings'")
    h.click_text("button, [role=tab]", "Notifications", exact=True, what="the settings' notifications tab")
    h.click_text("button", "Send a test notification", exact=True)
    got = wait_for("the test notification at the daemon", lambda: [n for n in h.notifications() if n[0] == TEST_TITLE])
    if got[0] != (TEST_TITLE, TEST_BODY):
        raise Failure(f"the daemon received {got[0]!r}")

    step("no policy violation over the whole walk")
    seen = h.js("return window.__e2eViolations")
    if seen:
        raise Failure(f"content security policy violations: {seen}")

    step("the log file")
    logs = glob.glob(os.path.join(h.tmp, "data", "*", "logs", "*.log"))
    if not logs:
        raise Failure(f"no log file under {h.tmp}/data/*/logs")
    with open(logs[0], encoding="utf-8") as f:
        lines = f.read().splitlines()
    if not lines:
        raise Failure(f"the log file {logs[0]} is empty")
    bad = [l for l in lines if not LOG_LINE.match(l)]
    if bad:
        raise Failure(f"log lines not in the file format: {bad[:3]}")

    step("the window closes and the program ends with status 0")
    d.close()
    status = wait_for("the program's exit", lambda: (lambda s: (s,) if s is not None else None)(h.program_status()),
                      timeout=15)[0]
    if status != 0:
        raise Failure(f"the program ended with status {status}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True, help="the glimmerdash-e2e binary")
    ap.add_argument("--fake-clicky", required=True, help="the glimmerdash-fake-clicky binary")
    ap.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = ap.parse_args()
    if not DRIVER:
        skip("WebKitWebDriver not found (install webkit2gtk-driver)")
    for tool in ("dbus-daemon",):
        if not shutil.which(tool):
            skip(f"{tool} not found")
    if subprocess.run(["/usr/bin/python3", "-c", "import dbusmock"], capture_output=True).returncode != 0:
        skip("python3-dbusmock is not installed")
    if not os.environ.get("DISPLAY"):
        if not shutil.which("xvfb-run"):
            skip("no DISPLAY and no xvfb-run")
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", sys.executable] + sys.argv)

    h = Harness(args)
    t0 = time.monotonic()
    ok = False
    try:
        h.start_bus()
        h.start_services()
        scenario(h)
        ok = True
    except Failure as e:
        print(f"FAIL: {e}")
    except Exception:
        print("FAIL: unexpected error")
        traceback.print_exc()
    finally:
        h.stop()
        if not ok:
            h.dump()
        if ok and not args.keep:
            shutil.rmtree(h.tmp, ignore_errors=True)
        else:
            print(f"files kept in {h.tmp}")
    print(f"{'PASS' if ok else 'FAIL'} in {time.monotonic() - t0:.1f} s")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
