import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, launchBrowser, openApp, calls, setAnswer } from "./harness.mjs";
import { baseAnswers, reportPage, visitorRows } from "./fixtures.mjs";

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
const assertClean = () => assert.deepEqual(browser.problems.splice(0), []);

const ranked = reportPage("pages", {
  kind: "ranked",
  rows: [
    { title: "/home", value: 1200, percentage: 5, url: " HTTPS://Example.com/home " },
    { title: "/about", value: 300, percentage: null, url: null },
    { title: "/contact", value: 800, percentage: 12.34, url: "" },
  ],
});

test("the bare reports address opens the visitors list, pages through it and exports", async () => {
  const page = await openApp(browser, server, "/site/s1/reports", {
    answers: baseAnswers({
      fetch_report: { ok: reportPage("visitors", { kind: "visitors", rows: visitorRows(100) }, 1, true) },
      export_report_csv: { ok: "/home/user/Downloads/alpha-visitors.csv", gate: "export" },
    }),
  });
  await page.waitForURL(/#\/site\/s1\/reports\/visitors$/);
  await page.getByRole("heading", { name: /Visitors · Alpha Blog/ }).waitFor();
  await page.getByText("Visit 1", { exact: true }).waitFor();
  assert.equal(await page.getByTestId("row-count").innerText(), "100 rows");
  assert.ok(await page.getByRole("button", { name: "Previous" }).isDisabled());
  assert.ok(await page.getByRole("button", { name: "Next" }).isEnabled());
  // A landing page without a scheme stays plain text.
  assert.equal(await page.getByRole("button", { name: "example.com/no-scheme" }).count(), 0);
  assert.equal(await page.getByText("example.com/no-scheme").count(), 1);

  await page.getByPlaceholder("Filter visits…").fill("visit 10");
  assert.equal(await page.getByTestId("row-count").innerText(), "2 of 100 rows");

  await setAnswer(page, "fetch_report", { ok: reportPage("visitors", { kind: "visitors", rows: visitorRows(20, 100) }, 2, false), gate: "page2" });
  await page.getByRole("button", { name: "Next" }).click();
  // The old rows stay while the next page loads, with both paging buttons disabled.
  await page.getByText("Loading", { exact: true }).waitFor();
  assert.equal(await page.getByText("Page 1", { exact: true }).count(), 1);
  assert.ok(await page.getByRole("button", { name: "Previous" }).isDisabled());
  assert.ok(await page.getByRole("button", { name: "Next" }).isDisabled());
  await page.evaluate(() => window.__standIn.open("page2"));
  await page.getByText("Page 2", { exact: true }).waitFor();
  assert.ok(await page.getByRole("button", { name: "Next" }).isDisabled());
  // The filter carries over to the new page.
  assert.equal(await page.getByPlaceholder("Filter visits…").inputValue(), "visit 10");

  await page.getByRole("button", { name: "Show 7d" }).click();
  await page.waitForFunction(() => window.__standIn.calls.some((c) => c.command === "fetch_report" && c.args.range === "7d"));
  const last = (await calls(page, "fetch_report")).at(-1);
  assert.deepEqual(last.args, { siteId: "s1", reportId: "visitors", range: "7d", page: 1 });

  await page.getByRole("button", { name: "Export CSV" }).click();
  await page.getByText("Fetching the full report from Clicky…").waitFor();
  await page.evaluate(() => window.__standIn.open("export"));
  await page.getByText("Exported to /home/user/Downloads/alpha-visitors.csv").waitFor();
  assert.deepEqual((await calls(page, "export_report_csv"))[0].args, { siteId: "s1", reportId: "visitors", range: "7d" });
  // Back does not return to the bare address.
  await page.goBack();
  assert.doesNotMatch(page.url(), /#\/site\/s1\/reports$/);
  await page.close();
  assertClean();
});

test("a ranked report: URL column, percentages, sorting with missing values last, links normalised", async () => {
  const page = await openApp(browser, server, "/site/s1/reports/pages", { answers: baseAnswers({ fetch_report: { ok: ranked } }) });
  await page.getByRole("columnheader", { name: "URL" }).waitFor();
  const cellsOf = (col) => page.locator(`tbody tr td:nth-child(${col})`).allInnerTexts();
  assert.deepEqual(await cellsOf(1), ["/home", "/contact", "/about"]);
  assert.deepEqual(await cellsOf(3), ["5.0%", "12.3%", "—"]);
  await page.getByRole("button", { name: "Percent" }).click();
  assert.deepEqual(await cellsOf(3), ["12.3%", "5.0%", "—"]);
  await page.getByRole("button", { name: "Percent" }).click();
  assert.deepEqual(await cellsOf(3), ["5.0%", "12.3%", "—"]);
  assert.equal(await page.getByRole("columnheader", { name: "Percent" }).getAttribute("aria-sort"), "ascending");

  const link = page.getByRole("button", { name: "HTTPS://Example.com/home" });
  assert.equal(await link.getAttribute("title"), "https://example.com/home");
  await link.click();
  await page.waitForFunction(() => window.__standIn.calls.some((c) => c.command === "opener.open_url"));
  assert.deepEqual((await calls(page, "opener.open_url"))[0].args, { url: "https://example.com/home" });
  await setAnswer(page, "opener.open_url", { err: "url not allowed" });
  await link.click();
  await page.getByText("HTTPS://Example.com/home (could not open)").waitFor();

  // Favourites persist and show first.
  await page.getByRole("button", { name: "Favourite Countries" }).click();
  const favs = page.getByRole("navigation", { name: "Reports" }).locator("section").first();
  assert.match(await favs.innerText(), /FAVOURITES\s+Countries/i);
  await page.close();
  assertClean();
});

test("reports of a non-Clicky site show only the notice; a failed page offers Retry", async () => {
  const page = await openApp(browser, server, "/site/s3/reports/visitors", {
    answers: baseAnswers({ fetch_report: { err: { kind: "invalid_input", message: "Reports need a Clicky site." } } }),
  });
  await page.getByText("Reports are available for Clicky sites only.").waitFor();
  await page.getByText("Gamma Docs is a Plausible site. Use “Open in Plausible” on its page to reach its own reporting.").waitFor();
  assert.equal(await page.getByRole("navigation", { name: "Reports" }).count(), 0);

  await page.goto(`${server.url}#/site/s1/reports/visitors`);
  await page.getByText("Reports need a Clicky site.").waitFor({ timeout: 8000 });
  assert.equal((await calls(page, "fetch_report")).length >= 2, true);
  await page.getByRole("button", { name: "Retry" }).waitFor();
  await page.close();
  assertClean();
});

test("every column of a long list can be reached with the box's own sideways scroll", async () => {
  const page = await openApp(browser, server, "/site/s1/reports/visitors", {
    answers: baseAnswers({ fetch_report: { ok: reportPage("visitors", { kind: "visitors", rows: visitorRows(100) }, 1, true) } }),
  });
  const box = page.getByTestId("table-box");
  const last = page.getByRole("columnheader", { name: "Referrer" });
  for (const [width, height] of [[1024, 700], [1280, 860], [1600, 1000], [900, 800]]) {
    await page.setViewportSize({ width, height });
    await page.getByText("Visit 1", { exact: true }).waitFor();
    // Below 64rem the navigator stands above the table: the page scrolls until the box is in view.
    await box.evaluate((el) => el.scrollIntoView({ block: "end" }));
    const b = await box.boundingBox();
    const where = `${width}×${height}`;
    assert.ok(b.y + b.height <= height, `${where}: the box ends at ${b.y + b.height}, below the window`);
    assert.ok(b.y >= 36, `${where}: the box starts under the top bar`);
    const h = await last.boundingBox();
    const hidden = h.x + h.width > b.x + b.width;
    // Up to 1280 px the ten columns do not fit; wider windows may show them all.
    if (width <= 1280) assert.ok(hidden, `${where}: expected the last column out of view`);
    // A sideways wheel over the visible box brings the last column in.
    await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
    await page.mouse.wheel(5000, 0);
    await page.waitForFunction(() => {
      const el = document.querySelector("[data-testid=table-box]");
      return el.scrollLeft + el.clientWidth >= el.scrollWidth - 1;
    });
    const shown = await last.boundingBox();
    assert.ok(shown.x >= b.x && shown.x + shown.width <= b.x + b.width, `${where}: the last header is not in the box`);
    // Scrolling down the rows keeps the header row at the top of the box.
    await page.mouse.wheel(0, 2000);
    await page.waitForFunction(() => document.querySelector("[data-testid=table-box]").scrollTop > 500);
    const sticky = await last.boundingBox();
    assert.ok(Math.abs(sticky.y - b.y) <= 2, `${where}: the header row moved to ${sticky.y}, box at ${b.y}`);
    await box.evaluate((el) => el.scrollTo(0, 0));
  }
  await page.close();
  assertClean();
});
