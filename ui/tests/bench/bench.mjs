// Prints the front end's served sizes and two timings measured in Chromium:
// navigation to an overview of 200 sites, and patching one "site-refreshed" row.
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { startServer, launchBrowser, openApp, DIST } from "../e2e/harness.mjs";
import { baseAnswers, row, site } from "../e2e/fixtures.mjs";

const TARGET_JS = 877_009;
const assets = readdirSync(join(DIST, "assets"));
for (const f of assets) {
  const bytes = readFileSync(join(DIST, "assets", f));
  const br = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  console.log(`${f}: ${bytes.length} bytes served, ${br} bytes brotli${f.endsWith(".js") ? ` (target at most ${TARGET_JS})` : ""}`);
}

const N = 200;
const providers = ["clicky", "plausible", "umami", "matomo", "ga4"];
const sites = Array.from({ length: N }, (_, i) =>
  site(`site-${i}`, `Site ${String(i).padStart(3, "0")}`, { provider: providers[i % 5], isFavorite: i < 3 }),
);
const rows = sites.map((s, i) => row(s, { visitorsOnline: i % 7, visitorsToday: 100 + i }));

const server = await startServer();
const browser = await launchBrowser({ reducedMotion: process.env.BENCH_REDUCED_MOTION ? "reduce" : "no-preference" });
try {
  const runs = [];
  for (let i = 0; i < 5; i++) {
    const page = await openApp(browser, server, "/", { answers: baseAnswers({ list_sites: { ok: sites }, fetch_overview: { ok: rows } }) });
    await page.waitForFunction((n) => document.querySelectorAll("[data-testid=site-card]").length === n, N);
    const ms = await page.evaluate(() => {
      const nav = performance.getEntriesByType("navigation")[0];
      return performance.now() - (nav?.startTime ?? 0);
    });
    runs.push(ms);
    if (i === 4) {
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
    await page.close();
  }
  runs.sort((a, b) => a - b);
  console.log(`navigation to an overview of ${N} sites drawn: median ${runs[2].toFixed(0)} ms (runs: ${runs.map((r) => r.toFixed(0)).join(", ")})`);
  if (browser.problems.length) console.log("problems:", browser.problems);
} finally {
  await browser.close();
  await server.close();
}
