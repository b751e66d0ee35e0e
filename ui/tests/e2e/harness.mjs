// Serves the built front end with the production policy and drives Debian's
// Chromium against a stand-in for the native bridge.
import { createServer } from "node:http";
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, readdirSync, rmSync, existsSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, extname, normalize } from "node:path";
import { chromium } from "playwright-core";

export const DIST = new URL("../../dist/", import.meta.url).pathname;
export const LOCALE = "en-US";
export const TIMEZONE = "America/New_York";

export const CSP_BASE =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; style-src-attr 'unsafe-inline'; img-src 'self' data:; font-src 'self'; connect-src 'self' ipc: http://ipc.localhost; object-src 'none'; base-uri 'self'; form-action 'none'; frame-ancestors 'none'";

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png", ".svg": "image/svg+xml" };

export function moduleFile() {
  const js = readdirSync(join(DIST, "assets")).filter((f) => f.endsWith(".js"));
  if (js.length !== 1) throw new Error(`expected one module in dist/assets, found ${js.length}`);
  return join(DIST, "assets", js[0]);
}

export function policyHeader() {
  const hash = createHash("sha256").update(readFileSync(moduleFile())).digest("base64");
  return CSP_BASE.replace("script-src 'self'", `script-src 'self' 'sha256-${hash}'`);
}

export async function startServer() {
  const policy = policyHeader();
  const server = createServer((req, res) => {
    // Like the shell: a path that names no file is answered with the index page.
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^\/+/, "");
    let file = join(DIST, path);
    if (!path || !file.startsWith(DIST) || !existsSync(file) || !statSync(file).isFile()) file = join(DIST, "index.html");
    const type = TYPES[extname(file)] ?? "application/octet-stream";
    const headers = { "Content-Type": type, "Cache-Control": "no-store" };
    if (type === "text/html") headers["Content-Security-Policy"] = policy;
    res.writeHead(200, headers);
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(r)) };
}

/** Installed before the page's own scripts: the native bridge as the shell provides it. */
function installStandIn(scenario) {
  const answers = new Map(Object.entries(scenario.answers || {}));
  const calls = [];
  const callbacks = new Map();
  const subscriptions = new Map();
  const gates = new Map();
  let nextCallback = 1;
  let nextEvent = 1;
  const clone = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));
  const answer = (command, args) => {
    let a = answers.get(command);
    if (Array.isArray(a)) a = a.length > 1 ? a.shift() : a[0];
    if (a === undefined) return { err: `unknown command \`${command}\`` };
    return a;
  };
  const bridge = {
    invoke(command, args) {
      const copy = clone(args);
      calls.push({ command, args: copy, t: Math.round(performance.now()) });
      if (command === "event.listen") {
        const id = nextEvent++;
        subscriptions.set(id, { event: copy.event, handler: copy.handler });
        return Promise.resolve(id);
      }
      if (command === "event.unlisten") {
        subscriptions.delete(copy.eventId);
        return Promise.resolve(null);
      }
      const a = answer(command, copy);
      return new Promise((resolve, reject) => {
        const settle = () => setTimeout(() => ("err" in a ? reject(clone(a.err)) : resolve(clone(a.ok))), a.delay ?? 0);
        // An answer with a gate waits until the test opens it.
        if (a.gate) (gates.get(a.gate) ?? gates.set(a.gate, []).get(a.gate)).push(settle);
        else settle();
      });
    },
    registerCallback(fn) {
      const id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    dispatch(callbackId, message) {
      const fn = callbacks.get(callbackId);
      if (fn) fn(message);
    },
  };
  Object.defineProperty(window, "__glimmerdash", { value: Object.freeze(bridge), configurable: false });
  window.__standIn = {
    calls,
    set(command, a) {
      answers.set(command, a);
    },
    emit(event, payload) {
      let n = 0;
      for (const [id, s] of subscriptions) {
        if (s.event === event) {
          bridge.dispatch(s.handler, { event, id, payload: clone(payload) });
          n++;
        }
      }
      return n;
    },
    open(gate) {
      for (const settle of gates.get(gate) ?? []) settle();
      gates.set(gate, []);
    },
    listeners(event) {
      return [...subscriptions.values()].filter((s) => s.event === event).length;
    },
  };
  // The shell's drag-region script, as it puts it into every page.
  const attr = "data-glimmerdash-drag-region";
  document.addEventListener(
    "mousedown",
    (e) => {
      if (e.button !== 0 || !(e.target instanceof Element)) return;
      const region = e.target.closest("[" + attr + "]");
      if (!region) return;
      if (region.getAttribute(attr) === "self" && e.target !== region) return;
      if (e.detail === 2) bridge.invoke("window.toggle_maximize", {}).catch(() => undefined);
      else if (e.detail === 1) bridge.invoke("window.start_dragging", {}).catch(() => undefined);
    },
    true,
  );
  if (scenario.storage) {
    for (const [k, v] of Object.entries(scenario.storage)) localStorage.setItem(k, v);
  }
  if (scenario.now) {
    const fixed = scenario.now;
    const RealDate = Date;
    const offset = fixed - RealDate.now();
    // Moves the clock to a fixed moment while letting it run on.
    class ShiftedDate extends RealDate {
      constructor(...a) {
        if (a.length === 0) super(RealDate.now() + offset);
        else super(...a);
      }
      static now() {
        return RealDate.now() + offset;
      }
    }
    window.Date = ShiftedDate;
  }
}

function watchViolations() {
  document.addEventListener("securitypolicyviolation", (e) => {
    window.__reportViolation?.(`${e.effectiveDirective} ${e.blockedURI}`);
  });
}

export async function launchBrowser({ colorScheme = "light", reducedMotion = "no-preference", viewport } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "glimmerdash-chromium-"));
  const context = await chromium.launchPersistentContext(dir, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    locale: LOCALE,
    timezoneId: TIMEZONE,
    colorScheme,
    reducedMotion,
    viewport: viewport ?? { width: 1280, height: 860 },
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
  const problems = [];
  await context.exposeBinding("__reportViolation", (_src, text) => problems.push(`policy violation: ${text}`));
  await context.addInitScript(watchViolations);
  return {
    context,
    problems,
    async close() {
      await context.close();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** Opens the app at a hash route with the given stand-in answers. */
export async function openApp(browser, server, route, scenario) {
  const page = await browser.context.newPage();
  page.on("console", (msg) => {
    if (msg.type() === "error" && !(scenario.allowConsoleErrors ?? []).some((t) => msg.text().includes(t))) {
      browser.problems.push(`console error: ${msg.text()}`);
    }
  });
  page.on("pageerror", (err) => browser.problems.push(`page error: ${err.message}`));
  await page.addInitScript(installStandIn, scenario);
  await page.goto(`${server.url}#${route}`);
  return page;
}

export const calls = (page, command) =>
  page.evaluate((c) => window.__standIn.calls.filter((x) => !c || x.command === c), command);
export const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__standIn.emit(e, p), [event, payload]);
export const setAnswer = (page, command, answer) => page.evaluate(([c, a]) => window.__standIn.set(c, a), [command, answer]);
