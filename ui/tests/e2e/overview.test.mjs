import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, launchBrowser, openApp, calls, emit, setAnswer } from "./harness.mjs";
import { baseAnswers, OVERVIEW, row, SITES, site } from "./fixtures.mjs";

let server;
let browser;
before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

function assertClean() {
  const problems = browser.problems.splice(0);
  assert.deepEqual(problems, []);
}

test("overview lists sites by provider with totals", async () => {
  const page = await openApp(browser, server, "/", { answers: baseAnswers() });
  await page.getByTestId("site-card").first().waitFor();
  assert.equal(await page.getByTestId("site-card").count(), 3);
  const summary = await page.getByTestId("overview-summary").innerText();
  assert.match(summary, /3 sites · 7 online · 170 today · 1 not reporting/);
  assert.equal(await page.getByTestId("overview-group-clicky").count(), 1);
  assert.equal(await page.getByTestId("overview-group-plausible").count(), 1);
  // Sidebar: Favourites then one group per provider.
  assert.equal(await page.getByRole("navigation", { name: "Sites" }).getByText("Favourites").count(), 1);
  await page.screenshot({ path: "test-results/overview-light.png" });
  await page.close();
  assertClean();
});

test("site-refreshed patches a row in place and unknown rows re-read", async () => {
  const page = await openApp(browser, server, "/", { answers: baseAnswers() });
  await page.getByTestId("site-card").first().waitFor();
  await page.waitForFunction(() => window.__standIn.listeners("site-refreshed") > 0);
  const before = (await calls(page, "fetch_overview")).length;
  await emit(page, "site-refreshed", { siteId: "s1", row: row(SITES[0], { visitorsOnline: 42 }) });
  await page.getByText("42", { exact: true }).first().waitFor();
  assert.equal((await calls(page, "fetch_overview")).length, before);
  await emit(page, "site-refreshed", { siteId: "new", row: row(site("new", "New Site")) });
  await page.waitForFunction((n) => window.__standIn.calls.filter((c) => c.command === "fetch_overview").length > n, before);
  await page.close();
  assertClean();
});

test("refresh shows its result and the failure banner", async () => {
  const page = await openApp(browser, server, "/", {
    answers: baseAnswers({ refresh_all_sites: { ok: { total: 4, refreshed: 3, failed: 1 } } }),
  });
  await page.getByTestId("site-card").first().waitFor();
  await page.getByRole("button", { name: "Refresh", exact: true }).click();
  await page.getByText("3 of 4 updated, 1 failed").waitFor();
  await setAnswer(page, "refresh_all_sites", { err: { kind: "database", message: "The store is locked." } });
  await page.keyboard.press("Control+r");
  await page.getByRole("alert").filter({ hasText: "The store is locked." }).waitFor({ timeout: 8000 });
  // An action is tried twice.
  assert.equal((await calls(page, "refresh_all_sites")).length, 3);
  await page.close();
  assertClean();
});

test("empty overview invites to connect an account", async () => {
  const page = await openApp(browser, server, "/", { answers: baseAnswers({ list_sites: { ok: [] }, fetch_overview: { ok: [] } }) });
  await page.getByText("Connect your analytics account").waitFor();
  assert.equal(await page.getByRole("button", { name: "Refresh", exact: true }).count(), 0);
  assert.equal(await page.getByText("No sites yet.").count(), 1);
  await page.close();
  assertClean();
});

test("removing a site asks first, keeps the card on failure, and Escape cancels", async () => {
  const page = await openApp(browser, server, "/", {
    answers: baseAnswers({ delete_site: { err: { kind: "invalid_input", message: "This site is being refreshed." } } }),
  });
  const card = page.locator('[data-site-id="s2"]');
  await card.waitFor();
  await card.hover();
  await card.getByRole("button", { name: "Remove Beta Shop" }).click();
  await card.getByText("Remove this site?").waitFor();
  await page.keyboard.press("Escape");
  assert.equal(await card.getByText("Remove this site?").count(), 0);

  await card.hover();
  await card.getByRole("button", { name: "Remove Beta Shop" }).click();
  await card.getByRole("button", { name: "Remove", exact: true }).click();
  await card.getByText("This site is being refreshed.").waitFor({ timeout: 8000 });
  assert.equal(await card.getByText("Remove this site?").count(), 1);
  assert.deepEqual((await calls(page, "delete_site"))[0].args, { id: "s2" });

  await setAnswer(page, "delete_site", { ok: null });
  await setAnswer(page, "fetch_overview", { ok: [OVERVIEW[0], OVERVIEW[2]] });
  await card.getByRole("button", { name: "Remove", exact: true }).click();
  await card.waitFor({ state: "detached" });
  await page.close();
  assertClean();
});

test("compact rows, sorting by name and the no-match box", async () => {
  const page = await openApp(browser, server, "/", { answers: baseAnswers() });
  await page.getByTestId("site-card").first().waitFor();
  await page.getByRole("tab", { name: "Compact rows" }).click();
  await page.getByTestId("site-row").first().waitFor();
  await page.locator("#overview-sort").selectOption("name");
  const names = await page.getByTestId("overview-group-clicky").getByTestId("site-row").allInnerTexts();
  assert.deepEqual(names.map((t) => t.split("\n")[0].trim()), ["Alpha Blog", "Beta Shop"]);
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("glimmerdash-ui-state")));
  assert.equal(stored.state.overviewDensity, "rows");
  assert.equal(stored.state.overviewSort, "name");

  await page.locator("#site-search").fill("NoSuch");
  await page.getByRole("main").getByText("No sites match “NoSuch”.").waitFor();
  await page.getByRole("main").getByRole("button", { name: "Clear search" }).click();
  await page.getByTestId("site-row").first().waitFor();
  await page.close();
  assertClean();
});

test("cards slide in with their grid, and a card that comes back later slides in alone", async () => {
  const page = await openApp(browser, server, "/", { answers: baseAnswers() });
  // The density chosen in an earlier test is kept.
  await page.getByRole("tab", { name: "Cards" }).click();
  await page.getByTestId("site-card").first().waitFor();
  // Finished slides stay listed while they hold their last frame, so a slow machine sees them too.
  const sliding = () =>
    page.evaluate(() =>
      document
        .getAnimations()
        .filter((a) => a.animationName === "glimmerdash-slide-up")
        .map((a) => a.effect.target.dataset.siteId ?? (a.effect.target.querySelector("[data-site-id]") ? "grid" : "other")),
    );
  assert.deepEqual(await sliding(), ["grid", "grid"]);
  await page.locator("#site-search").fill("Alpha");
  await page.locator('[data-site-id="s2"]').waitFor({ state: "detached" });
  await page.locator("#site-search").fill("");
  await page.locator('[data-site-id="s2"]').waitFor();
  // Beta Shop joins its grid still on screen; Gamma Docs' group comes back with a grid of its own.
  assert.deepEqual((await sliding()).sort(), ["grid", "grid", "s2"]);
  await page.close();
  assertClean();
});

test("a sparkline's points answer the pointer with their day's count", async () => {
  const page = await openApp(browser, server, "/", { answers: baseAnswers() });
  await page.getByRole("tab", { name: "Compact rows" }).click();
  const line = page.getByTestId("site-row").first().getByTestId("sparkline");
  await line.hover({ position: { x: 48, y: 14 } });
  const point = line.locator("circle").filter({ has: page.locator("title", { hasText: "2026-12-13:" }) });
  await point.waitFor();
  assert.deepEqual(await line.locator("circle title").allTextContents(), [5, 8, 6, 9, 12, 10, 14].map((v, i) => `2026-12-${10 + i}: ${v} visitors`));
  await point.hover();
  assert.equal(await point.evaluate((c) => getComputedStyle(c).opacity), "1");
  await page.close();
  assertClean();
});
