import { describe, expect, it, vi } from "vitest";
import * as ours from "../../src/ipc/schemas";
import { prettifyError, type Schema } from "../../src/ipc/validator";
// @ts-expect-error -- the browser tests' fixtures are plain JavaScript
import { CREDENTIALS, OVERVIEW, PROVIDERS, REPORTS, SETTINGS, SITES, reportPage, snapshot, visitorRows } from "../e2e/fixtures.mjs";

// The same wire schemas built with the general-purpose validator the page used before: every
// reply must be accepted or refused alike, with the same copy and the same failure text.
vi.resetModules();
vi.doMock("../../src/ipc/validator", async () => await import("zod"));
const reference = (await import("../../src/ipc/schemas")) as unknown as typeof ours;
const { prettifyError: referenceText } = await import("zod");
vi.doUnmock("../../src/ipc/validator");

type Name = keyof typeof ours;
const samples: [Name, unknown][] = [
  ["analyticsSiteSchema", SITES[0]],
  ["siteOverviewRowSchema", OVERVIEW[0]],
  ["siteOverviewRowSchema", { ...OVERVIEW[1], trend: { changePct: null, changeAbsolute: -5, baselineVisitors: 3, basis: "sevenDayMedian" } }],
  ["siteRefreshedSchema", { siteId: "s1", row: OVERVIEW[0] }],
  ["analyticsSnapshotSchema", snapshot("s1", "custom:2026-01-01:2026-01-31")],
  ["providerInfoSchema", PROVIDERS[0]],
  ["credentialSummarySchema", CREDENTIALS[0]],
  ["credentialTestResultSchema", { ok: false, message: "Nope." }],
  ["discoveredSiteSchema", { providerSiteId: "1", name: "A", domain: "a.example" }],
  ["appSettingsSchema", SETTINGS],
  ["refreshSummarySchema", { total: 4, refreshed: 3, failed: 1 }],
  ["reportDefSchema", REPORTS[0]],
  ["reportPageSchema", reportPage("visitors", visitorRows(2))],
  ["reportPageSchema", reportPage("pages", [{ title: "/", value: 3, percentage: null, url: "https://a.example/" }])],
  ["reportPageSchema", { reportId: "a", rows: { kind: "actions", rows: [{ time: 1, timePretty: null, actionType: "pageview", actionTitle: null, actionUrl: null, referrerUrl: null, ipAddress: null, sessionId: null, statsUrl: null }] }, page: 1, hasMore: false, fetchedAt: "x" }],
  ["appErrorSchema", { kind: "not_found", message: "Gone." }],
  ["dateRangeSchema", "custom:2026-01-01:2026-01-31"],
];

const REPLACEMENTS: unknown[] = [null, undefined, "text", "", 7, Number.NaN, true, [], {}, "custom:2026-1-01:2026-01-31", "ranked", "clicky"];

/** The sample itself, then one copy per position with that value deleted or replaced. */
function variants(value: unknown): unknown[] {
  const out: unknown[] = [value, ...REPLACEMENTS];
  if (Array.isArray(value)) {
    value.slice(0, 2).forEach((item, i) => {
      for (const v of variants(item)) out.push(value.map((x, j) => (i === j ? v : x)));
    });
    out.push([...value, 5]);
  } else if (typeof value === "object" && value !== null) {
    for (const [key, item] of Object.entries(value)) {
      const { [key]: _, ...without } = value as Record<string, unknown>;
      out.push(without);
      for (const v of variants(item)) out.push({ ...value, [key]: v });
    }
    out.push({ ...value, extra: 1 });
  }
  return out;
}

describe("wire schemas against the reference validator", () => {
  it("builds the reference with the other validator", () => {
    expect("_zod" in reference.analyticsSiteSchema).toBe(true);
    expect("_zod" in ours.analyticsSiteSchema).toBe(false);
  });

  it.each(samples)("%s", (name, sample) => {
    const mine = ours[name] as unknown as Schema<unknown>;
    const theirs = reference[name] as unknown as Schema<unknown>;
    const inputs = variants(sample);
    let refused = 0;
    for (const input of inputs) {
      const a = mine.safeParse(input);
      const b = theirs.safeParse(input);
      const where = JSON.stringify(input)?.slice(0, 300);
      expect(a.success, where).toBe(b.success);
      if (a.success) {
        expect(a.data, where).toStrictEqual(b.data);
      } else {
        refused++;
        expect(prettifyError(a.error!), where).toBe(referenceText(b.error as never));
        expect(JSON.parse(JSON.stringify(a.error!.issues)), where).toEqual(JSON.parse(JSON.stringify(b.error!.issues)));
      }
    }
    expect(refused).toBeGreaterThan(0);
  });
});
