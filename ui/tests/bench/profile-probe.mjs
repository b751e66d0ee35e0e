import { startServer, launchBrowser } from "../e2e/harness.mjs";
import { baseAnswers, row, site } from "../e2e/fixtures.mjs";
const N = Number(process.argv[2] ?? 200);
const providers = ["clicky", "plausible", "umami", "matomo", "ga4"];
const sites = Array.from({ length: N }, (_, i) => site(`site-${i}`, `Site ${String(i).padStart(3, "0")}`, { provider: providers[i % 5], isFavorite: i < 3 }));
const rows = sites.map((s, i) => row(s, { visitorsOnline: i % 7, visitorsToday: 100 + i }));
const server = await startServer();
const browser = await launchBrowser();
const page = await browser.context.newPage();
const scenario = { answers: baseAnswers({ list_sites: { ok: sites }, fetch_overview: { ok: rows } }) };
const { installStandInSource } = await import("../e2e/harness.mjs").catch(() => ({}));
// reuse openApp's init script by calling openApp on a blank first? simpler: use openApp then reload with profiling
const { openApp } = await import("../e2e/harness.mjs");
const p2 = await openApp(browser, server, "/", scenario);
await p2.waitForFunction((n) => document.querySelectorAll("[data-testid=site-card]").length === n, N);
const cdp = await p2.context().newCDPSession(p2);
await cdp.send("Profiler.enable");
await cdp.send("Profiler.setSamplingInterval", { interval: 100 });
await cdp.send("Performance.enable");
await cdp.send("Profiler.start");
await p2.reload();
await p2.waitForFunction((n) => document.querySelectorAll("[data-testid=site-card]").length === n, N, { polling: "raf" });
await p2.evaluate(() => new Promise((r) => requestAnimationFrame(r)));
const { profile } = await cdp.send("Profiler.stop");
const metrics = (await cdp.send("Performance.getMetrics")).metrics.filter((m) => /Duration|Count/.test(m.name));
console.log(metrics.map((m) => `${m.name}=${m.value.toFixed?.(3) ?? m.value}`).join(" "));
const self = new Map();
const byId = new Map(profile.nodes.map((n) => [n.id, n]));
const dt = new Map();
for (let i = 0; i < profile.samples.length; i++) dt.set(profile.samples[i], (dt.get(profile.samples[i]) ?? 0) + (profile.timeDeltas[i] ?? 0));
for (const [id, us] of dt) {
  const n = byId.get(id); const cf = n.callFrame;
  const key = `${cf.functionName || "(anon)"} ${cf.url.split("/").pop()}:${cf.lineNumber}:${cf.columnNumber}`;
  self.set(key, (self.get(key) ?? 0) + us);
}
const total = [...self.values()].reduce((a, b) => a + b, 0);
console.log("total sampled ms", (total / 1000).toFixed(0));
for (const [k, v] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 40)) console.log((v / 1000).toFixed(1).padStart(8), k);
await browser.close(); await server.close();
