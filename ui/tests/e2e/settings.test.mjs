import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, launchBrowser, openApp, calls, setAnswer } from "./harness.mjs";
import { baseAnswers, SETTINGS } from "./fixtures.mjs";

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
const pressed = (page) => page.locator("[data-testid=segmented-setting] button[aria-pressed=true]").allInnerTexts();

test("general and notification rows send one patch per click and follow the answer", async () => {
  const page = await openApp(browser, server, "/settings?tab=general", { answers: baseAnswers() });
  await page.getByText("Refresh interval").waitFor();
  assert.deepEqual(await pressed(page), ["5 minutes", "4", "System", "Off"]);

  await setAnswer(page, "update_settings", { ok: { ...SETTINGS, theme: "dark" } });
  await page.getByRole("button", { name: "Use Dark theme" }).click();
  await page.getByText("Preferences saved.").waitFor();
  assert.deepEqual((await calls(page, "update_settings")).at(-1).args, { patch: { theme: "dark" } });
  await page.waitForFunction(() => document.documentElement.classList.contains("dark"));
  await page.screenshot({ path: "test-results/settings-dark.png" });

  await page.getByRole("tab", { name: "Notifications" }).click();
  await page.waitForURL(/tab=notifications$/);
  assert.deepEqual(await pressed(page), ["On", "+50%", "−50%", "3 hours", "Off"]);
  await setAnswer(page, "update_settings", { ok: { ...SETTINGS, theme: "dark", notifyTrafficSpike: false } });
  await page.getByRole("button", { name: "Turn traffic spike alerts off" }).click();
  await page.getByText("Preferences saved.").waitFor();
  assert.deepEqual((await calls(page, "update_settings")).at(-1).args, { patch: { notifyTrafficSpike: false } });
  await setAnswer(page, "update_settings", { ok: { ...SETTINGS, theme: "dark", spikeThresholdPct: 100 } });
  await page.getByRole("button", { name: "Alert when visitors rise by +100%" }).click();
  await page.waitForFunction(() => window.__standIn.calls.filter((c) => c.command === "update_settings").length === 3);
  assert.deepEqual((await calls(page, "update_settings")).at(-1).args, { patch: { notifyTrafficSpike: true, spikeThresholdPct: 100 } });

  await setAnswer(page, "update_settings", { ok: { ...SETTINGS, theme: "dark", notificationsEnabled: false } });
  await page.getByRole("button", { name: "Turn notifications off" }).click();
  await page.waitForFunction(() => document.querySelectorAll("[data-testid=segmented-setting]").length === 1);

  await setAnswer(page, "update_settings", { err: { kind: "database", message: "" } });
  await page.getByRole("button", { name: "Turn notifications on" }).click();
  await page.getByText("Could not save that preference. Try again.").waitFor({ timeout: 8000 });

  await setAnswer(page, "send_test_notification", { err: { kind: "internal", message: "The notification service is not running." } });
  await page.getByRole("button", { name: "Send a test notification" }).click();
  await page
    .getByText("Could not show the notification: The notification service is not running.. Check that notifications", { exact: false })
    .waitFor({ timeout: 8000 });
  await page.close();
  assertClean();
});

test("accounts list their sites; a used login cannot be removed; the erasure asks first", async () => {
  const page = await openApp(browser, server, "/settings?tab=bogus", {
    answers: baseAnswers({ delete_credential: { ok: null }, clear_all_data: { ok: null } }),
  });
  await page.getByTestId("account-row").first().waitFor();
  const rows = await page.getByTestId("account-row").allInnerTexts();
  assert.match(rows[0], /Clicky[\s\S]*2 sites/);
  assert.match(rows[1], /Work Plausible[\s\S]*1 site\b/);
  assert.match(rows[2], /Spare Umami[\s\S]*0 sites/);
  const used = page.getByRole("button", { name: "Cannot remove Work Plausible: 1 site still use it" });
  assert.ok(await used.isDisabled());
  assert.equal(await used.getAttribute("title"), "Remove this account's 1 site first.");
  assert.equal(
    await page.getByRole("link", { name: "Add sites" }).first().getAttribute("href"),
    "#/onboarding?credential=cred-1",
  );

  await setAnswer(page, "list_credentials", { ok: [] });
  await page.getByRole("button", { name: "Remove Spare Umami" }).click();
  await page.getByText("Remove account? Its saved login is deleted.").waitFor();
  await page.getByRole("button", { name: "Remove", exact: true }).click();
  await page.getByText("Account removed.").waitFor();
  assert.deepEqual((await calls(page, "delete_credential"))[0].args, { credentialRef: "cred-3" });
  await page.getByText("No accounts connected yet.").waitFor();

  await page.getByRole("tab", { name: "Data" }).click();
  await page.getByText("Danger zone").waitFor();
  await page.getByRole("button", { name: "Delete all data" }).click();
  await page.getByText("Permanently delete 3 sites and 0 accounts?").waitFor();
  const before = (await calls(page, "get_settings")).length;
  await page.getByRole("button", { name: "Yes, delete everything" }).click();
  await page.getByText("All local data deleted. Connect an account from the Accounts tab to start again.").waitFor();
  // Every query is read again, the never-stale settings too.
  await page.waitForFunction((n) => window.__standIn.calls.filter((c) => c.command === "get_settings").length > n, before);
  assert.equal(await page.getByTestId("version-footer").innerText(), "Glimmerdash 3.0.1");
  await page.close();
  assertClean();
});

test("a failing version question leaves the footer with the name alone", async () => {
  const page = await openApp(browser, server, "/settings", {
    answers: baseAnswers({ "app.version": { err: "command app.version not allowed" } }),
  });
  await page.getByTestId("account-row").first().waitFor();
  assert.equal(await page.getByTestId("version-footer").innerText(), "Glimmerdash");
  // Back leaves the page after tab changes replaced the entry.
  await page.close();
  assertClean();
});

test("unreadable settings keep the placeholders, say why, and leave the erasure reachable", async () => {
  const message = "Glimmerdash could not read some of its saved data.";
  const page = await openApp(browser, server, "/settings?tab=general", {
    answers: baseAnswers({ get_settings: { err: { kind: "database", message } } }),
  });
  await page.getByRole("alert").filter({ hasText: message }).waitFor({ timeout: 30_000 });
  await page.getByRole("tab", { name: "Data" }).click();
  await page.getByRole("button", { name: "Delete all data" }).waitFor();
  await page.close();
  assertClean();
});

test("each tab controls its own panel", async () => {
  const page = await openApp(browser, server, "/settings", { answers: baseAnswers() });
  await page.getByTestId("account-row").first().waitFor();
  for (const [tab, title] of [["General", "General"], ["Notifications", "Notifications"], ["Data", "Danger zone"], ["Accounts", "Accounts"]]) {
    await page.getByRole("tab", { name: tab }).click();
    await page.getByTestId("settings-card").locator("[data-slot=card-title]").getByText(title, { exact: true }).waitFor();
    const relation = await page.evaluate(() => {
      const selected = document.querySelector('[role=tab][aria-selected=true]');
      const panels = [...document.querySelectorAll("[role=tabpanel]")];
      const controlled = document.getElementById(selected.getAttribute("aria-controls") ?? "");
      return {
        selected: selected.textContent,
        panels: panels.length,
        controlsPanel: controlled !== null && controlled === panels[0],
        labelledBy: controlled && document.getElementById(controlled.getAttribute("aria-labelledby") ?? "") === selected,
        holdsCard: !!controlled?.querySelector("[data-testid=settings-card]"),
        othersControl: [...document.querySelectorAll('[role=tab][aria-selected=false]')].filter((t) => t.hasAttribute("aria-controls")).length,
      };
    });
    assert.deepEqual(relation, { selected: tab, panels: 1, controlsPanel: true, labelledBy: true, holdsCard: true, othersControl: 0 });
    // The panel is named by its tab.
    assert.equal(await page.getByRole("tabpanel", { name: tab }).count(), 1);
  }
  await page.close();
  assertClean();
});

test("an account's name keeps its room while its removal is confirmed", async () => {
  const page = await openApp(browser, server, "/settings", { answers: baseAnswers() });
  for (const width of [800, 1024, 1280, 1600]) {
    await page.setViewportSize({ width, height: 800 });
    await page.getByRole("button", { name: "Remove Spare Umami" }).click();
    await page.getByText("Remove account? Its saved login is deleted.").waitFor();
    const name = page.getByTestId("account-row").nth(2).getByText("Spare Umami", { exact: true });
    const cut = await name.evaluate((el) => el.scrollWidth > el.clientWidth);
    assert.equal(cut, false, `the name is cut at ${width} px`);
    await page.getByRole("button", { name: "Cancel" }).click();
  }
  await page.close();
  assertClean();
});
