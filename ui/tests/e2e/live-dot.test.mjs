import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, launchBrowser, openApp } from "./harness.mjs";
import { baseAnswers, row, site } from "./fixtures.mjs";

// Three live sites and one without visitors online: three dots.
const SITES = ["a", "b", "c", "d"].map((id, i) => site(id, `Site ${id}`, { provider: "clicky", isFavorite: i === 0 }));
const ROWS = SITES.map((s, i) => row(s, { visitorsOnline: i === 3 ? 0 : i + 1 }));
const answers = () => baseAnswers({ list_sites: { ok: SITES }, fetch_overview: { ok: ROWS } });

let server;
before(async () => {
  server = await startServer();
});
after(async () => {
  await server?.close();
});

/** How opaque each dot is drawn: its own opacity times its colour's alpha. */
function dotAlphas() {
  return [...document.querySelectorAll(".live-dot")].map((d) => {
    const style = getComputedStyle(d);
    const alpha = /\/\s*([\d.]+)\s*\)$/.exec(style.backgroundColor) ?? /^rgba\(.*,\s*([\d.]+)\)$/.exec(style.backgroundColor);
    return String(Math.round(Number(style.opacity) * (alpha ? Number(alpha[1]) : 1) * 100) / 100);
  });
}

/** Records each change of the root's pulse mark and how opaque each dot is at that moment. */
function watchPulse() {
  window.__pulse = [];
  new MutationObserver(() => {
    const dots = window.__dotAlphas();
    window.__pulse.push({ t: performance.now(), mark: document.documentElement.getAttribute("data-live-pulse"), dots });
  }).observe(document.documentElement, { attributes: true, attributeFilter: ["data-live-pulse"] });
}

function setHidden(hidden) {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (hidden ? "hidden" : "visible") });
  Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
  document.dispatchEvent(new Event("visibilitychange"));
}

const wait = (ms) => new Promise((r) => setTimeout(r, ms));

test("live dots pulse together from one timer, twice a cycle, without animations, and stop while hidden", async () => {
  const browser = await launchBrowser();
  try {
    const page = await openApp(browser, server, "/", { answers: answers() });
    await page.getByTestId("site-card").first().waitFor();
    assert.equal(await page.locator(".live-dot").count(), 3);
    await page.evaluate(`window.__dotAlphas = ${dotAlphas}`);
    await page.evaluate(watchPulse);
    await wait(3400);
    const seen = await page.evaluate(() => window.__pulse.splice(0));
    // About 1.6 s per cycle: a change every 0.8 s, alternating dim and bright, all dots alike.
    assert.ok(seen.length >= 2 && seen.length <= 5, `changes in 3.4 s: ${seen.length}`);
    seen.forEach((s, i) => {
      if (i > 0) assert.notEqual(s.mark, seen[i - 1].mark);
      assert.deepEqual(s.dots, Array(3).fill(s.mark === "dim" ? "0.3" : "1"));
    });
    for (let i = 1; i < seen.length; i++) {
      const gap = seen[i].t - seen[i - 1].t;
      // Timers run late on a busy machine, never early.
      assert.ok(gap > 700 && gap < 1400, `gap ${gap.toFixed(0)} ms`);
    }
    // No animation is left running on the page once the cards have slid in.
    assert.deepEqual(await page.evaluate(() => document.getAnimations().filter((a) => a.playState === "running").length), 0);

    await page.evaluate(setHidden, true);
    assert.equal(await page.evaluate(() => document.documentElement.hasAttribute("data-live-pulse")), false);
    await wait(2000);
    assert.deepEqual(await page.evaluate(() => window.__pulse.splice(0).filter((s) => s.mark === "dim")), []);

    await page.evaluate(setHidden, false);
    await wait(1800);
    assert.ok((await page.evaluate(() => window.__pulse.length)) >= 1, "the pulse resumes when shown again");

    // Leaving the overview removes the dots and stops the timer with them.
    await page.getByRole("link", { name: "Settings" }).click();
    await page.getByRole("tab").first().waitFor();
    await page.evaluate(() => window.__pulse.splice(0));
    await wait(2000);
    assert.deepEqual(await page.evaluate(() => window.__pulse), []);
    assert.equal(await page.evaluate(() => document.documentElement.hasAttribute("data-live-pulse")), false);
    assert.deepEqual(browser.problems, []);
  } finally {
    await browser.close();
  }
});

test("with reduced motion the live dots stand still", async () => {
  const browser = await launchBrowser({ reducedMotion: "reduce" });
  try {
    const page = await openApp(browser, server, "/", { answers: answers() });
    await page.getByTestId("site-card").first().waitFor();
    assert.equal(await page.locator(".live-dot").count(), 3);
    await page.evaluate(`window.__dotAlphas = ${dotAlphas}`);
    await page.evaluate(watchPulse);
    await wait(2000);
    assert.deepEqual(await page.evaluate(() => window.__pulse), []);
    assert.deepEqual(await page.evaluate(() => window.__dotAlphas()), ["1", "1", "1"]);
    assert.deepEqual(browser.problems, []);
  } finally {
    await browser.close();
  }
});
