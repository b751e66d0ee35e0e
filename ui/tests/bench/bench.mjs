// Prints the front end's served sizes and timings measured in Chromium: navigation to an overview
// of 200 sites drawn against the same page with 1 site (taken in turns, with their spread), and
// patching one "site-refreshed" row.
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { startServer, launchBrowser, openApp, DIST } from "../e2e/harness.mjs";
import { baseAnswers, row, site } from "../e2e/fixtures.mjs";

const TARGET_JS = 400_000;
const assets = readdirSync(join(DIST, "assets"));
for (const f of assets) {
  const bytes = readFileSync(join(DIST, "assets", f));
  const br = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  console.log(`${f}: ${bytes.length} bytes served, ${br} bytes brotli${f.endsWith(".js") ? ` (target at most ${TARGET_JS})` : ""}`);
}

const N = 200;
const RUNS = Number(process.env.BENCH_RUNS ?? 7);
const providers = ["clicky", "plausible", "umami", "matomo", "ga4"];
const sites = Array.from({ length: N }, (_, i) =>
  site(`site-${i}`, `Site ${String(i).padStart(3, "0")}`, { provider: providers[i % 5], isFavorite: i < 3 }),
);
const rows = sites.map((s, i) => row(s, { visitorsOnline: i % 7, visitorsToday: 100 + i }));

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const spread = (xs) => `median ${median(xs).toFixed(0)} ms, ${Math.min(...xs).toFixed(0)}–${Math.max(...xs).toFixed(0)} ms`;

/** Opens the overview of `n` sites and returns the time from navigation start to all n cards drawn. */
async function loadOverview(browser, server, n) {
  const page = await openApp(browser, server, "/", {
    answers: baseAnswers({ list_sites: { ok: sites.slice(0, n) }, fetch_overview: { ok: rows.slice(0, n) } }),
  });
  // Drawn: the cards are in the document and a frame with them has been produced.
  await page.waitForFunction((count) => document.querySelectorAll("[data-testid=site-card]").length === count, n, { polling: "raf" });
  const ms = await page.evaluate(
    () =>
      new Promise((resolve) =>
        requestAnimationFrame(() => {
          const nav = performance.getEntriesByType("navigation")[0];
          resolve(performance.now() - (nav?.startTime ?? 0));
        }),
      ),
  );
  return { page, ms };
}

/**
 * The main thread's CPU time, from a trace of the same load: unlike the time to drawn, it does not
 * grow with what else the machine runs.
 */
async function mainThreadCpu(browser, server, n) {
  const { page } = await loadOverview(browser, server, n);
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on("Tracing.dataCollected", (e) => events.push(...e.value));
  const complete = new Promise((r) => cdp.once("Tracing.tracingComplete", r));
  await cdp.send("Tracing.start", { categories: "devtools.timeline,disabled-by-default-devtools.timeline,v8.execute", transferMode: "ReportEvents" });
  await page.reload();
  await page.waitForFunction((count) => document.querySelectorAll("[data-testid=site-card]").length === count, n, { polling: "raf" });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await cdp.send("Tracing.end");
  await complete;
  await page.close();
  // The renderer's main thread is the one that ran the most script.
  const script = new Map();
  for (const e of events) {
    if (e.name === "FunctionCall" || e.name === "EvaluateScript") script.set(`${e.pid}:${e.tid}`, (script.get(`${e.pid}:${e.tid}`) ?? 0) + (e.dur ?? 0));
  }
  const main = [...script].sort((a, b) => b[1] - a[1])[0][0];
  const tasks = events.filter((e) => e.name === "RunTask" && e.ph === "X" && `${e.pid}:${e.tid}` === main).sort((a, b) => a.ts - b.ts);
  let cpu = 0;
  let end = -Infinity;
  for (const t of tasks) {
    if (t.ts < end) continue; // nested in the task before
    cpu += t.tdur ?? 0;
    end = t.ts + t.dur;
  }
  return cpu / 1000;
}

const server = await startServer();
const browser = await launchBrowser({ reducedMotion: process.env.BENCH_REDUCED_MOTION ? "reduce" : "no-preference" });
try {
  // One warm-up of each, then the two pages in turns so both see the same machine load.
  for (const n of [1, N]) (await loadOverview(browser, server, n)).page.close();
  const full = [];
  const single = [];
  for (let i = 0; i < RUNS; i++) {
    const one = await loadOverview(browser, server, 1);
    single.push(one.ms);
    await one.page.close();
    const many = await loadOverview(browser, server, N);
    full.push(many.ms);
    if (i === RUNS - 1) {
      const page = many.page;
      await page.waitForFunction(() => window.__standIn.listeners("site-refreshed") > 0);
      const patch = [];
      for (let k = 0; k < 20; k++) {
        const payload = { siteId: "site-100", row: row(sites[100], { visitorsOnline: 1000 + k }) };
        patch.push(
          await page.evaluate(async ([p, expected]) => {
            const t0 = performance.now();
            window.__standIn.emit("site-refreshed", p);
            await new Promise((resolve) => {
              // Resolves as soon as React has written the new count into the card.
              const card = document.querySelector('[data-site-id="site-100"]');
              const observer = new MutationObserver(() => {
                if (card.textContent.includes(expected)) {
                  observer.disconnect();
                  resolve();
                }
              });
              observer.observe(card, { subtree: true, childList: true, characterData: true });
            });
            // Time to the DOM being patched, measured before the next frame is painted.
            return performance.now() - t0;
          }, [payload, (1000 + k).toLocaleString("en-US")]),
        );
      }
      patch.sort((a, b) => a - b);
      console.log(`patch one site-refreshed row among ${N}: median ${patch[10].toFixed(1)} ms, worst ${patch.at(-1).toFixed(1)} ms (target under 16 ms)`);
    }
    await many.page.close();
  }
  const cpuFull = [];
  const cpuSingle = [];
  for (let i = 0; i < RUNS; i++) {
    cpuSingle.push(await mainThreadCpu(browser, server, 1));
    cpuFull.push(await mainThreadCpu(browser, server, N));
  }
  const ratios = full.map((ms, i) => ms / single[i]);
  const cpuRatios = cpuFull.map((ms, i) => ms / cpuSingle[i]);
  console.log(`overview of 1 site drawn: ${spread(single)} (runs: ${single.map((r) => r.toFixed(0)).join(", ")})`);
  console.log(`overview of ${N} sites drawn: ${spread(full)} (runs: ${full.map((r) => r.toFixed(0)).join(", ")}; target at most 600 ms)`);
  console.log(`ratio ${N} : 1 sites, run by run: median ${median(ratios).toFixed(2)}×, ${Math.min(...ratios).toFixed(2)}–${Math.max(...ratios).toFixed(2)}×`);
  console.log(`main-thread CPU, load to drawn, 1 site: ${spread(cpuSingle)}; ${N} sites: ${spread(cpuFull)}`);
  console.log(`main-thread CPU ratio ${N} : 1 sites, run by run: median ${median(cpuRatios).toFixed(2)}×, ${Math.min(...cpuRatios).toFixed(2)}–${Math.max(...cpuRatios).toFixed(2)}×`);
  if (browser.problems.length) console.log("problems:", browser.problems);
} finally {
  await browser.close();
  await server.close();
}
