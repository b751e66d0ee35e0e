import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, launchBrowser, openApp, calls, setAnswer } from "./harness.mjs";
import { ago, baseAnswers, CREDENTIALS, SETTINGS, SITES, site } from "./fixtures.mjs";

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

const NEW_LOGIN = { ref: "cred-new", provider: "clicky", label: "Clicky", createdAt: ago(0) };
const DISCOVERED = [
  { providerSiteId: "101", name: "One", domain: "one.example" },
  { providerSiteId: "102", name: "Two", domain: "two.example" },
  { providerSiteId: "103", name: "Three", domain: "three.example" },
];

async function chooseClicky(page) {
  await page.locator("#account-provider").click();
  await page.getByRole("option", { name: "Clicky" }).click();
}

test("connect stores, tests, picks sites and finishes", async () => {
  const page = await openApp(browser, server, "/onboarding", {
    answers: baseAnswers({
      list_sites: { ok: [] },
      fetch_overview: { ok: [] },
      list_credentials: [{ ok: [] }, { ok: [NEW_LOGIN] }],
      store_credential: { ok: "cred-new" },
      test_credential: { ok: { ok: true }, delay: 100 },
      discover_provider_sites: { ok: DISCOVERED },
      add_site: { ok: site("n1", "One") },
      update_settings: { ok: SETTINGS },
    }),
  });
  // No top bar or sidebar here.
  assert.equal(await page.getByRole("navigation", { name: "Sites" }).count(), 0);
  await chooseClicky(page);
  assert.equal(await page.getByRole("tab").count(), 2);
  const submit = page.getByRole("button", { name: "Connect account" });
  await page.locator("#account-username").fill("me");
  await page.locator("#account-password").fill("   ");
  assert.ok(await submit.isDisabled());
  await page.locator("#account-password").fill(" secret ");
  assert.equal(await page.locator("#account-password").getAttribute("autocomplete"), "current-password");
  await submit.click();
  await page.getByRole("heading", { name: "Select sites to track" }).or(page.getByText("Select sites to track")).first().waitFor();
  const stored = (await calls(page, "store_credential"))[0].args;
  assert.deepEqual(stored, { provider: "clicky", secrets: { username: "me", password: " secret " } });
  assert.deepEqual((await calls(page, "test_credential"))[0].args, { provider: "clicky", credentialRef: "cred-new" });

  await page.getByText("0 of 3 selected").waitFor();
  await page.getByRole("button", { name: "Select all" }).click();
  await page.getByText("3 of 3 selected").waitFor();
  await page.getByLabel("Two").uncheck();
  await page.getByRole("button", { name: "Finish" }).click();
  await page.getByText("You're all set").waitFor();
  const adds = (await calls(page, "add_site")).map((c) => c.args.input.providerSiteId);
  assert.deepEqual(adds, ["101", "103"]);
  assert.deepEqual((await calls(page, "add_site"))[0].args.input, {
    provider: "clicky",
    providerSiteId: "101",
    name: "One",
    domain: "one.example",
    credentials: "cred-new",
  });
  assert.deepEqual((await calls(page, "update_settings"))[0].args, { patch: { onboardingComplete: true } });
  await page.getByRole("button", { name: "Go to overview" }).click();
  await page.waitForURL(/#\/$/);
  await page.close();
  assertClean();
});

test("a failed test deletes the new login and shows the reason", async () => {
  const page = await openApp(browser, server, "/onboarding", {
    answers: baseAnswers({
      store_credential: { ok: "cred-bad" },
      test_credential: { ok: { ok: false, message: "Clicky refused the site key." } },
      delete_credential: { ok: null },
    }),
  });
  await chooseClicky(page);
  await page.getByRole("tab", { name: "Single site" }).click();
  await page.locator("#account-site_id").fill("123");
  await page.locator("#account-sitekey").fill("abc");
  await page.locator("#account-sitekey").press("Enter");
  await page.getByRole("alert").filter({ hasText: "Clicky refused the site key." }).waitFor();
  assert.deepEqual((await calls(page, "delete_credential"))[0].args, { credentialRef: "cred-bad" });
  // An answer of ok false is not retried.
  assert.equal((await calls(page, "test_credential")).length, 1);

  await setAnswer(page, "delete_credential", { err: { kind: "secrets", message: "The vault is locked." } });
  await page.locator("#account-sitekey").fill("abcd");
  await page.getByRole("button", { name: "Connect account" }).click();
  await page
    .getByText(
      "Connection could not be verified, and the saved credential could not be removed: The vault is locked.. Remove it in Settings → Accounts and connect it again.",
    )
    .waitFor({ timeout: 8000 });
  await page.close();
  assertClean();
});

test("plain-http warning on a remote server address only", async () => {
  const page = await openApp(browser, server, "/onboarding", { answers: baseAnswers() });
  await page.locator("#account-provider").click();
  await page.getByRole("option", { name: "Umami" }).click();
  const warning = page.getByText("so your credentials travel unencrypted");
  await page.locator("#account-base_url").fill("http://stats.lan:3000");
  await warning.waitFor();
  await page.locator("#account-base_url").fill("http://localhost:3000");
  assert.equal(await warning.count(), 0);
  await page.locator("#account-base_url").fill("https://stats.example");
  assert.equal(await warning.count(), 0);
  await page.close();
  assertClean();
});

test("add-sites mode from a stored login", async () => {
  const page = await openApp(browser, server, "/onboarding?credential=cred-1", {
    answers: baseAnswers({
      discover_provider_sites: { ok: [{ providerSiteId: SITES[0].providerSiteId, name: "Alpha Blog", domain: "alphablog.example" }] },
    }),
  });
  await page.getByText("Add sites from Clicky").waitFor();
  assert.deepEqual(await page.getByRole("list", { name: "Setup progress" }).locator("li").allInnerTexts(), ["1. Select sites", "2. Done"]);
  await page.getByText("Every site on this account is already on your overview. Nothing left to add.").waitFor();
  await page.getByText("Already added").waitFor();
  assert.ok(await page.getByRole("button", { name: "Add sites" }).isDisabled());
  await page.getByRole("button", { name: "Done" }).click();
  await page.waitForURL(/#\/settings$/);
  assert.equal((await calls(page, "delete_credential")).length, 0);
  await page.close();
  assertClean();
});
