import { startServer, launchBrowser, openApp } from "../e2e/harness.mjs";
import { baseAnswers, row, site } from "../e2e/fixtures.mjs";
const N = Number(process.argv[2] ?? 200);
const providers = ["clicky", "plausible", "umami", "matomo", "ga4"];
const sites = Array.from({ length: N }, (_, i) => site(`site-${i}`, `Site ${String(i).padStart(3, "0")}`, { provider: providers[i % 5], isFavorite: i < 3 }));
const rows = sites.map((s, i) => row(s, { visitorsOnline: i % 7, visitorsToday: 100 + i }));
const server = await startServer();
const browser = await launchBrowser();
const scenario = { answers: baseAnswers({ list_sites: { ok: sites }, fetch_overview: { ok: rows } }) };
const page = await openApp(browser, server, "/", scenario);
await page.waitForFunction((n) => document.querySelectorAll("[data-testid=site-card]").length === n, N);
const cdp = await page.context().newCDPSession(page);
const events = [];
cdp.on("Tracing.dataCollected", (e) => events.push(...e.value));
const done = new Promise((r) => cdp.once("Tracing.tracingComplete", r));
await cdp.send("Tracing.start", { categories: "devtools.timeline,v8.execute,disabled-by-default-devtools.timeline", transferMode: "ReportEvents" });
await page.reload();
await page.waitForFunction((n) => document.querySelectorAll("[data-testid=site-card]").length === n, N, { polling: "raf" });
await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
await cdp.send("Tracing.end");
await done;
// Main thread of the renderer: the thread that ran the most "RunTask" time with our script.
const byThread = new Map();
for (const e of events) if (e.name === "EvaluateScript" || e.name === "FunctionCall") byThread.set(`${e.pid}:${e.tid}`, (byThread.get(`${e.pid}:${e.tid}`) ?? 0) + (e.dur ?? 0));
const main = [...byThread].sort((a, b) => b[1] - a[1])[0][0];
const mine = events.filter((e) => `${e.pid}:${e.tid}` === main && e.ph === "X");
// Self thread-time per event name, children subtracted.
mine.sort((a, b) => a.ts - b.ts || b.dur - a.dur);
const stack = [];
const self = new Map();
let taskCpu = 0, taskWall = 0;
for (const e of mine) {
  while (stack.length && stack.at(-1).ts + stack.at(-1).dur <= e.ts) stack.pop();
  const t = e.tdur ?? 0;
  if (stack.length) { const p = stack.at(-1); self.set(p.name, (self.get(p.name) ?? 0) - t); }
  else if (e.name === "RunTask") { taskCpu += t; taskWall += e.dur; }
  self.set(e.name, (self.get(e.name) ?? 0) + t);
  stack.push(e);
}
console.log(`N=${N} main-thread tasks: ${(taskCpu / 1000).toFixed(0)} ms CPU, ${(taskWall / 1000).toFixed(0)} ms wall`);
for (const [k, v] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 18)) console.log((v / 1000).toFixed(1).padStart(8), k);
await browser.close(); await server.close();
