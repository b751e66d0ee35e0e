import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, launchBrowser, openApp, calls, emit, setAnswer } from "./harness.mjs";
import { baseAnswers, row, site, snapshot, SETTINGS, SITES } from "./fixtures.mjs";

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

test("a double click on the top bar's free space toggles maximise, on its buttons and links it does not", async () => {
  const page = await openApp(browser, server, "/settings", { answers: baseAnswers({ "window.toggle_maximize": { ok: null } }) });
  const header = page.locator("header");
  await header.waitFor();
  const toggles = () => page.evaluate(() => window.__standIn.calls.filter((c) => c.command === "window.toggle_maximize").length);
  // The spacer fills the free width between the items: a double click there counts.
  await page.getByTestId("topbar-spacer").dblclick();
  await page.waitForFunction(() => window.__standIn.calls.some((c) => c.command === "window.toggle_maximize"));
  assert.equal(await toggles(), 1);
  await page.getByRole("button", { name: "Toggle sites sidebar" }).dblclick();
  await page.getByRole("link", { name: "Settings" }).dblclick();
  // "All sites" leaves the page at its first press, so the second press of a double click lands
  // on whatever takes its place: a single press shows that the link itself counts for nothing.
  await page.getByRole("link", { name: "All sites" }).click();
  await page.waitForURL(/#\/$/);
  // The bar's own padding still counts; by then the button and links have added nothing.
  await header.dblclick({ position: { x: 2, y: 2 } });
  await page.waitForFunction(() => window.__standIn.calls.filter((c) => c.command === "window.toggle_maximize").length >= 2);
  assert.equal(await toggles(), 2);
  await page.close();
  assertClean();
});

test("a failed “Open in” leaves the next site visible and clickable", async () => {
  const page = await openApp(browser, server, "/", {
    answers: baseAnswers({ open_in_provider: { err: { kind: "provider", message: "No dashboard link for this site." } } }),
  });
  const group = page.getByRole("navigation", { name: "Sites" }).getByTestId("sidebar-group-clicky");
  const failing = group.getByRole("link", { name: "Alpha Blog" });
  const next = group.getByRole("link", { name: "Beta Shop" });
  await failing.waitFor();
  const before = await next.boundingBox();
  await failing.click({ button: "right" });
  await page.getByRole("menuitem", { name: "Open in Clicky" }).click();
  const alert = group.getByRole("alert");
  await alert.getByText("No dashboard link for this site.").waitFor({ timeout: 8000 });
  const line = await alert.boundingBox();
  const after = await next.boundingBox();
  // The line takes its own room: the next row moves down below it instead of being covered.
  assert.ok(after.y >= line.y + line.height, `next row at ${after.y}, error line ends at ${line.y + line.height}`);
  assert.ok(after.y > before.y);
  const hit = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest("a")?.textContent, {
    x: after.x + after.width / 2,
    y: after.y + after.height / 2,
  });
  assert.equal(hit, "Beta Shop");
  await next.click({ timeout: 3000 });
  await page.waitForURL(/#\/site\/s2$/);
  await page.close();
  assertClean();
});

test("the sidebar's search box stays 2rem high however many sites it lists", async () => {
  const many = (n) => Array.from({ length: n }, (_, i) => site(`m${i}`, `Site ${i}`, { provider: ["clicky", "plausible", "umami"][i % 3] }));
  for (const sites of [SITES, many(30), many(200)]) {
    const page = await openApp(browser, server, "/", { answers: baseAnswers({ list_sites: { ok: sites }, fetch_overview: { ok: sites.map((s) => row(s)) } }) });
    await page.getByRole("navigation", { name: "Sites" }).getByRole("link", { name: sites.at(-1).name }).first().waitFor();
    const box = await page.locator("#site-search").boundingBox();
    assert.equal(box.height, 32, `with ${sites.length} sites`);
    await page.close();
  }
  assertClean();
});

test("the page's own heading comes first; the sidebar's groups are labelled", async () => {
  const page = await openApp(browser, server, "/site/s1", { answers: baseAnswers({ fetch_snapshot: { ok: snapshot("s1", "7d") } }) });
  for (const [route, heading] of [["/site/s1", "Alpha Blog"], ["/settings", "Settings"], ["/", "Sites"]]) {
    await page.goto(`${server.url}#${route}`);
    await page.getByRole("heading", { level: 1, name: heading }).waitFor();
    const first = await page.evaluate(() => {
      const h = document.querySelector("h1, h2, h3, h4, h5, h6");
      return `${h.tagName} ${h.textContent}`;
    });
    assert.equal(first, `H1 ${heading}`, route);
  }
  const sidebar = page.getByRole("navigation", { name: "Sites" });
  assert.equal(await sidebar.getByRole("group", { name: "Favourites" }).getByRole("link", { name: "Alpha Blog" }).count(), 1);
  assert.equal(await sidebar.getByRole("group", { name: "Plausible 1" }).getByRole("link", { name: "Gamma Docs" }).count(), 1);
  await page.close();
  assertClean();
});

test("sidebar rows out of view take the room they take when drawn", async () => {
  const many = Array.from({ length: 120 }, (_, i) => site(`m${i}`, `Many ${String(i).padStart(3, "0")}`));
  const page = await openApp(browser, server, "/", {
    answers: baseAnswers({ list_sites: { ok: many }, fetch_overview: { ok: many.map((s) => row(s)) } }),
  });
  const nav = page.getByRole("navigation", { name: "Sites" });
  await nav.getByRole("link", { name: "Many 119" }).waitFor({ state: "attached" });
  const height = () => nav.evaluate((n) => n.scrollHeight);
  const before = await height();
  // Scrolled through, so that every row has been drawn once.
  for (let top = 0; top <= before; top += 300) await nav.evaluate((n, t) => n.scrollTo(0, t), top);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.equal(await height(), before);
  await page.close();
  assertClean();
});
