import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, launchBrowser, openApp, calls, emit, setAnswer } from "./harness.mjs";
import { baseAnswers, snapshot, SETTINGS, SITES } from "./fixtures.mjs";

let server;
let browser;
before(async () => {
  server = await startServer();
  browser = await launchBrowser({ colorScheme: "dark" });
});
after(async () => {
  await browser?.close();
  await server?.close();
});
const assertClean = () => assert.deepEqual(browser.problems.splice(0), []);
const background = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

test("unknown routes go to the overview and tray picks open a site except during onboarding", async () => {
  const page = await openApp(browser, server, "/nowhere", {
    answers: baseAnswers({ fetch_snapshot: { ok: snapshot("s2", "7d") } }),
  });
  await page.waitForURL(/#\/$/);
  await page.getByTestId("site-card").first().waitFor();
  assert.equal(await page.getByRole("link", { name: "All sites" }).count(), 0);

  await page.getByRole("link", { name: "Settings" }).click();
  await page.waitForURL(/#\/settings$/);
  await page.waitForFunction(() => window.__standIn.listeners("tray-open-site") === 1);
  // Anything but a non-empty id is ignored.
  await emit(page, "tray-open-site", 42);
  await emit(page, "tray-open-site", "");
  assert.match(page.url(), /#\/settings$/);
  await emit(page, "tray-open-site", "s2");
  await page.waitForURL(/#\/site\/s2$/);
  await page.getByRole("heading", { name: "Beta Shop" }).waitFor();
  // The sidebar marks the site as current.
  assert.equal(await page.getByRole("navigation", { name: "Sites" }).getByRole("link", { name: "Beta Shop" }).getAttribute("aria-current"), "page");

  await page.goto(`${server.url}#/onboarding`);
  await page.getByText("Connect an analytics provider").waitFor();
  await page.waitForFunction(() => window.__standIn.listeners("tray-open-site") === 0);
  assert.equal(await emit(page, "tray-open-site", "s1"), 0);
  assert.match(page.url(), /#\/onboarding$/);
  await page.close();
  assertClean();
});

test("theme: the desktop decides until the setting says otherwise", async () => {
  const page = await openApp(browser, server, "/", {
    answers: baseAnswers({ get_settings: { ok: { ...SETTINGS, theme: "light" }, gate: "settings" } }),
  });
  await page.getByTestId("site-card").first().waitFor();
  const darkBg = await background(page);
  await page.evaluate(() => window.__standIn.open("settings"));
  await page.waitForFunction(() => document.documentElement.classList.contains("light"));
  const lightBg = await background(page);
  assert.notEqual(darkBg, lightBg);
  assert.equal(lightBg, "oklch(1 0 0)");
  await page.screenshot({ path: "test-results/overview-light-on-dark-desktop.png" });
  await page.close();
  assertClean();
});

test("the sidebar's action menu, favourite star, collapse and search", async () => {
  const page = await openApp(browser, server, "/", {
    answers: baseAnswers({ open_in_provider: { err: { kind: "provider", message: "No dashboard link for this site." } } }),
  });
  const sidebar = page.getByRole("navigation", { name: "Sites" });
  const link = sidebar.getByRole("link", { name: "Beta Shop" });
  await link.waitFor();
  const box = await link.boundingBox();
  await link.click({ button: "right", position: { x: 5, y: 5 } });
  const menu = page.getByRole("menu", { name: "Actions for Beta Shop" });
  await menu.waitFor();
  const mbox = await menu.boundingBox();
  assert.equal(Math.round(mbox.left ?? mbox.x), Math.round(box.x + 5));
  await page.keyboard.press("a");
  assert.equal(await menu.count(), 1);
  await page.keyboard.press("Escape");
  assert.equal(await menu.count(), 0);
  await link.click({ button: "right" });
  await page.getByRole("menuitem", { name: "Open in Clicky" }).click();
  await page.getByText("No dashboard link for this site.").waitFor({ timeout: 8000 });
  assert.equal(await menu.count(), 0);

  // The favourite action asks for the opposite of the current state.
  await setAnswer(page, "set_site_favorite", { ok: { ...SITES[1], isFavorite: true } });
  await sidebar.getByRole("button", { name: "Favourite Beta Shop" }).click({ force: true });
  await page.waitForFunction(() => window.__standIn.calls.some((c) => c.command === "set_site_favorite"));
  assert.deepEqual((await calls(page, "set_site_favorite"))[0].args, { id: "s2", favorite: true });

  // Searching with blanks and capitals; the no-match text repeats the query as typed.
  await page.locator("#site-search").fill("  zzz ");
  await sidebar.getByText("No sites match “  zzz ”.").waitFor();
  await page.getByText("No sites match “  zzz ”.").nth(1).waitFor();
  await sidebar.getByRole("button", { name: "Clear search" }).click();
  assert.equal(await page.locator("#site-search").inputValue(), "");

  // Keyboard: "/" focuses the search; collapsing shows the overview's own box, and it survives a reload.
  await page.locator("h1").click();
  await page.keyboard.press("/");
  assert.equal(await page.evaluate(() => document.activeElement?.id), "site-search");
  await page.getByRole("button", { name: "Toggle sites sidebar" }).click();
  await page.locator("#overview-site-search").waitFor();
  await page.reload();
  await page.locator("#overview-site-search").waitFor();
  assert.equal(await page.getByRole("navigation", { name: "Sites" }).isVisible(), false);
  await page.keyboard.press("Control+f");
  assert.equal(await page.evaluate(() => document.activeElement?.id), "overview-site-search");
  await page.getByRole("button", { name: "Toggle sites sidebar" }).click();
  await page.close();
  assertClean();
});

test("a double click on the top bar's free gap toggles maximise, on the spacer it does not", async () => {
  const page = await openApp(browser, server, "/settings", { answers: baseAnswers({ "window.toggle_maximize": { ok: null } }) });
  const header = page.locator("header");
  await header.waitFor();
  const spacer = page.getByTestId("topbar-spacer");
  await spacer.dblclick();
  await header.dblclick({ position: { x: 40, y: 2 } });
  await page.waitForFunction(() => window.__standIn.calls.some((c) => c.command === "window.toggle_maximize"));
  assert.equal((await calls(page, "window.toggle_maximize")).length, 1);
  await page.close();
  assertClean();
});
