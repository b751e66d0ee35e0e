import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, launchBrowser, openApp, calls, setAnswer } from "./harness.mjs";
import { baseAnswers, snapshot, SITES } from "./fixtures.mjs";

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

test("site detail shows metrics, chart and top lists, and toggles sections per site", async () => {
  const page = await openApp(browser, server, "/site/s1", {
    answers: baseAnswers({ fetch_snapshot: { ok: snapshot("s1", "7d") } }),
  });
  await page.getByTestId("metric-tile").first().waitFor();
  const tiles = await page.getByTestId("metric-tile").allInnerTexts();
  assert.deepEqual(
    tiles.map((t) => t.replace(/\s+/g, " ").trim()),
    ["Visitors 12.3K", "Pageviews 9,999", "Bounce rate 33.3%", "Avg. duration 1h 2m", "Online now —"],
  );
  assert.equal(await page.getByTitle("12,345").count(), 1);
  await page.getByTestId("visitors-chart").locator("svg").first().waitFor();
  assert.equal(await page.getByTestId("visitors-chart").getAttribute("data-dots"), "yes");
  // Hovering the last day shows its date and both values as text.
  const hover = await page.getByTestId("chart-hover").boundingBox();
  await page.mouse.move(hover.x + hover.width - 2, hover.y + hover.height / 2);
  const tip = page.getByRole("tooltip");
  await tip.waitFor();
  assert.deepEqual((await tip.innerText()).split(/\s+/), ["2026-12-16", "Visitors", "160", "Pageviews", "352"]);
  // Five of eight pages are listed; markup in a name stays text.
  const pages = page.getByTestId("top-list").filter({ hasText: "Top pages" });
  assert.equal(await pages.locator("li").count(), 5);
  assert.equal(await page.getByText("<b>bold</b>").count(), 1);
  assert.equal(await page.locator("[data-section=topCountries]").count(), 0);
  const first = (await calls(page, "fetch_snapshot"))[0];
  assert.deepEqual(first.args, { siteId: "s1", range: "7d" });

  await page.getByRole("button", { name: "Top countries" }).click();
  await page.locator("[data-section=topCountries]").waitFor();
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("glimmerdash-ui-state")));
  assert.equal(stored.version, 0);
  assert.deepEqual(stored.state.siteSectionVisibility, {
    s1: { metrics: true, chart: true, topPages: true, topSources: true, topCountries: true, topBrowsers: false },
  });
  await page.screenshot({ path: "test-results/site-detail-dark.png", fullPage: true });

  // Another site keeps its defaults.
  await setAnswer(page, "fetch_snapshot", { ok: snapshot("s2", "7d") });
  await page.getByRole("link", { name: "Beta Shop" }).click();
  await page.getByRole("heading", { name: "Beta Shop" }).waitFor();
  assert.equal(await page.locator("[data-section=topCountries]").count(), 0);
  await page.close();
  assertClean();
});

test("custom range validation in local dates and chart placeholder for one day", async () => {
  const page = await openApp(browser, server, "/site/s1", {
    answers: baseAnswers({ fetch_snapshot: { ok: snapshot("s1", "7d") } }),
  });
  await page.getByTestId("metric-tile").first().waitFor();
  await page.getByRole("button", { name: "Show Today" }).click();
  await page.getByText("The visitors chart is available for multi-day ranges.").waitFor();

  await page.getByRole("button", { name: "Show a custom date range" }).click();
  const [start, end] = await page.evaluate(() => {
    const pad = (n) => String(n).padStart(2, "0");
    const d = (x) => `${x.getFullYear()}-${pad(x.getMonth() + 1)}-${pad(x.getDate())}`;
    const now = new Date();
    return [d(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 6)), d(now)];
  });
  assert.equal(await page.getByLabel("Start date").inputValue(), start);
  assert.equal(await page.getByLabel("End date").inputValue(), end);
  await page.waitForFunction((r) => window.__standIn.calls.some((c) => c.command === "fetch_snapshot" && c.args.range === r), `custom:${start}:${end}`);

  await page.getByLabel("End date").fill("");
  await page.getByText("Pick both a start and an end date.").waitFor();
  await page.getByLabel("End date").fill("2000-01-01");
  await page.getByText("The start date must be on or before the end date.").waitFor();
  const ranges = (await calls(page, "fetch_snapshot")).map((c) => c.args.range);
  assert.ok(!ranges.includes(`custom:${start}:2000-01-01`));
  await page.close();
  assertClean();
});

test("a failed snapshot read shows its banner, and unknown sites are not found", async () => {
  const page = await openApp(browser, server, "/site/s1", {
    answers: baseAnswers({ fetch_snapshot: [{ ok: snapshot("s1", "7d") }] }),
  });
  await page.getByTestId("metric-tile").first().waitFor();
  await setAnswer(page, "fetch_snapshot", { err: { kind: "provider", message: "Clicky is not answering." } });
  await page.getByRole("button", { name: "Refresh", exact: true }).click();
  await page
    .getByText("Could not refresh this site's data. Showing saved data: Clicky is not answering.")
    .waitFor({ timeout: 15000 });
  assert.equal(await page.getByTestId("metric-tile").count(), 5);

  await setAnswer(page, "open_in_provider", { err: { kind: "provider", message: "" } });
  await page.getByRole("button", { name: "Open in Clicky" }).click();
  await page.getByText("Could not open the provider dashboard. Try again.").waitFor();

  await page.goto(`${server.url}#/site/nope`);
  await page.getByText("Site not found").waitFor();
  await page.close();
  assertClean();
});

test("the chart's date labels never overlap and its value labels keep clear of the sidebar", async () => {
  const days = (n, scale = 1) =>
    Array.from({ length: n }, (_, i) => ({
      date: new Date(Date.UTC(2026, 0, 1 + i)).toISOString().slice(0, 10),
      visitors: (100 + ((i * 37) % 90)) * scale,
      pageviews: (250 + ((i * 53) % 170)) * scale,
    }));
  // Label boxes as drawn, and the left edge of the vertical axis labels.
  const measure = (page) =>
    page.evaluate(() => {
      const chart = document.querySelector("[data-testid=visitors-chart]");
      const svg = chart.querySelector("svg");
      const rect = (el) => el.getBoundingClientRect();
      return {
        ready: Math.abs(Number(svg.getAttribute("width")) - chart.clientWidth) < 1,
        chart: { left: rect(chart).left, right: rect(chart).right },
        sidebarRight: rect(document.querySelector("nav[aria-label=Sites]")).right,
        dates: [...svg.querySelectorAll(".visx-axis-bottom text")].map((t) => ({ text: t.textContent, left: rect(t).left, right: rect(t).right })),
        valueLeft: Math.min(...[...svg.querySelectorAll(".visx-axis-left text")].map((t) => rect(t).left)),
      };
    });
  const page = await openApp(browser, server, "/site/s1", { answers: baseAnswers({ fetch_snapshot: { ok: snapshot("s1", "7d") } }) });
  await page.getByTestId("visitors-chart").locator("svg").first().waitFor();
  for (const [n, scale] of [[2, 1], [13, 1], [30, 1], [45, 100], [90, 1], [400, 1000]]) {
    const series = days(n, scale);
    // Each series arrives as a fresh read of the snapshot.
    await setAnswer(page, "fetch_snapshot", { ok: snapshot("s1", "7d", { visitorsTimeseries: series }) });
    await page.getByRole("button", { name: "Refresh", exact: true }).click();
    await page.waitForFunction(
      (last) => [...document.querySelectorAll("[data-testid=visitors-chart] .visx-axis-bottom text")].at(-1)?.textContent === last,
      series.at(-1).date,
    );
    for (const width of [600, 900, 1024, 1280, 1600, 2000]) {
      await page.setViewportSize({ width, height: 900 });
      await page.waitForFunction(() => {
        const chart = document.querySelector("[data-testid=visitors-chart]");
        return Math.abs(Number(chart.querySelector("svg").getAttribute("width")) - chart.clientWidth) < 1;
      });
      const m = await measure(page);
      const where = `${n} points at ${width} px`;
      assert.ok(m.dates.length >= 1, where);
      assert.equal(m.dates.at(-1).text, series.at(-1).date, where);
      for (let i = 1; i < m.dates.length; i++) {
        assert.ok(m.dates[i - 1].right <= m.dates[i].left, `${where}: "${m.dates[i - 1].text}" runs into "${m.dates[i].text}"`);
      }
      assert.ok(m.dates[0].left >= m.chart.left && m.dates.at(-1).right <= m.chart.right, `${where}: a date is cut at the chart's edge`);
      assert.ok(m.valueLeft >= m.sidebarRight + 8, `${where}: value labels at ${m.valueLeft}, sidebar ends at ${m.sidebarRight}`);
    }
  }
  await page.close();
  assertClean();
});
