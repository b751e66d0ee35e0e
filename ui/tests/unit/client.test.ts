import { afterEach, describe, expect, it, vi } from "vitest";
import * as z from "../../src/ipc/validator";
import {
  customRange,
  invokeCommand,
  invokeCommandVoid,
  isCustomRange,
  onSiteRefreshed,
  parseCustomRange,
  toAppError,
} from "../../src/ipc/client";
import {
  analyticsSiteSchema,
  appSettingsSchema,
  credentialTestResultSchema,
  dateRangeSchema,
  rankedItemSchema,
  reportRowsSchema,
} from "../../src/ipc/schemas";

function installBridge(invoke: (command: string, args: Record<string, unknown>) => Promise<unknown>) {
  const callbacks = new Map<number, (m: unknown) => void>();
  let next = 1;
  window.__glimmerdash = {
    invoke: vi.fn(invoke),
    registerCallback: (fn) => {
      callbacks.set(next, fn as (m: unknown) => void);
      return next++;
    },
    unregisterCallback: (id) => void callbacks.delete(id),
  };
  return { callbacks, bridge: window.__glimmerdash };
}

afterEach(() => {
  delete window.__glimmerdash;
});

const SITE = {
  id: "s1",
  provider: "clicky",
  providerSiteId: "1",
  name: "A",
  domain: "a.example",
  credentials: "c",
  isFavorite: false,
  lastFetched: null,
};

describe("toAppError", () => {
  it.each<[string, unknown, { kind: string; message: string }]>([
    ["an AppError passes as validated", { kind: "not_found", message: "Gone.", extra: 1 }, { kind: "not_found", message: "Gone." }],
    ["transport is accepted", { kind: "transport", message: "x" }, { kind: "transport", message: "x" }],
    ["plain text keeps its text", "invalid args `id` for command `x`", { kind: "internal", message: "invalid args `id` for command `x`" }],
    ["empty text keeps the empty message", "", { kind: "internal", message: "" }],
    ["an exception gives its message", new Error("bridge gone"), { kind: "internal", message: "bridge gone" }],
    ["an unknown kind", { kind: "teapot", message: "short and stout" }, { kind: "internal", message: "Something went wrong. Try again." }],
    ["anything else", 42, { kind: "internal", message: "Something went wrong. Try again." }],
  ])("%s", (_name, cause, expected) => expect(toAppError("internal", cause)).toEqual(expected));

  it("turns a validator failure into a validation error first", () => {
    const failure = z.object({ a: z.string() }).safeParse({});
    const e = toAppError("internal", failure.error);
    expect(e.kind).toBe("validation");
    expect(e.message.startsWith("Malformed response from backend: ")).toBe(true);
  });
});

describe("wire schemas", () => {
  it.each<[string, z.Schema<unknown>, unknown, boolean]>([
    ["percentage absent", rankedItemSchema, { name: "a", value: 1 }, true],
    ["percentage null", rankedItemSchema, { name: "a", value: 1, percentage: null }, false],
    ["message absent", credentialTestResultSchema, { ok: true }, true],
    ["message null", credentialTestResultSchema, { ok: false, message: null }, true],
    ["custom range", dateRangeSchema, "custom:2026-01-01:2026-01-31", true],
    ["month 13, day 45", dateRangeSchema, "custom:2026-13-45:2026-01-31", true],
    ["one-digit month", dateRangeSchema, "custom:2026-1-01:2026-01-31", false],
    ["preset", dateRangeSchema, "30d", true],
    ["unknown preset", dateRangeSchema, "90d", false],
    ["site with null lastFetched", analyticsSiteSchema, SITE, true],
    ["site without lastFetched", analyticsSiteSchema, { ...SITE, lastFetched: undefined }, false],
    ["site of an unknown provider", analyticsSiteSchema, { ...SITE, provider: "piwik" }, false],
    ["ranked kind with visitor rows", reportRowsSchema, { kind: "ranked", rows: [{ time: 1, timePretty: "x" }] }, false],
    ["unknown kind", reportRowsSchema, { kind: "goals", rows: [] }, false],
    ["ranked rows", reportRowsSchema, { kind: "ranked", rows: [{ title: "t", value: 1, percentage: null, url: null }] }, true],
  ])("%s", (_name, schema, value, ok) => expect(schema.safeParse(value).success).toBe(ok));

  it("drops keys the schema does not list", () => {
    const parsed = analyticsSiteSchema.parse({ ...SITE, secret: "x" });
    expect("secret" in parsed).toBe(false);
  });

  it("requires all fifteen settings", () => {
    const settings = {
      theme: "system",
      refreshIntervalSecs: 300,
      refreshConcurrency: 4,
      launchAtLogin: false,
      notificationsEnabled: true,
      notifyTrafficSpike: true,
      notifyTrafficDrop: true,
      notifyZeroTraffic: true,
      notifyDailySummary: false,
      spikeThresholdPct: 50,
      dropThresholdPct: 50,
      zeroTrafficHours: 3,
      dailySummaryHour: 9,
      crashReporting: false,
      onboardingComplete: true,
    };
    expect(appSettingsSchema.safeParse(settings).success).toBe(true);
    const { onboardingComplete: _, ...missing } = settings;
    expect(appSettingsSchema.safeParse(missing).success).toBe(false);
  });

  it("reports the custom-range pattern's own message", () => {
    const r = dateRangeSchema.safeParse("custom:2026-1-01:2026-01-31");
    expect(JSON.stringify(r.error?.issues)).toContain("expected custom:YYYY-MM-DD:YYYY-MM-DD");
  });
});

describe("custom range texts", () => {
  it.each<[string, { start: string; end: string } | null]>([
    ["custom:2026-01-01:2026-01-31", { start: "2026-01-01", end: "2026-01-31" }],
    ["custom:2026-02-30:2026-01-01", { start: "2026-02-30", end: "2026-01-01" }],
    ["custom:2026-1-01:2026-01-31", null],
    ["7d", null],
  ])("%s", (text, parsed) => {
    expect(parseCustomRange(text)).toEqual(parsed);
    expect(isCustomRange(text)).toBe(parsed !== null);
  });
  it("builds the text without checks", () => expect(customRange("b", "a")).toBe("custom:b:a"));
});

describe("invoking commands", () => {
  it("sends an empty object without arguments and validates the reply", async () => {
    const { bridge } = installBridge(async () => [SITE]);
    await expect(invokeCommand("list_sites", z.array(analyticsSiteSchema))).resolves.toEqual([SITE]);
    expect(bridge!.invoke).toHaveBeenCalledWith("list_sites", {});
  });
  it("rejects a malformed reply as a validation error", async () => {
    installBridge(async () => [{ ...SITE, isFavorite: "yes" }]);
    await expect(invokeCommand("list_sites", z.array(analyticsSiteSchema))).rejects.toMatchObject({ kind: "validation" });
  });
  it("passes the native error on unchanged", async () => {
    installBridge(async () => Promise.reject({ kind: "database", message: "Locked." }));
    await expect(invokeCommandVoid("delete_site", { id: "x" })).rejects.toEqual({ kind: "database", message: "Locked." });
  });
  it("reports a missing bridge as an internal error", async () => {
    await expect(invokeCommandVoid("clear_all_data")).rejects.toMatchObject({ kind: "internal" });
  });
});

describe("site-refreshed events", () => {
  it("validates payloads and drops malformed ones with a console error", async () => {
    const { callbacks, bridge } = installBridge(async (command) => (command === "event.listen" ? 7 : null));
    const seen: unknown[] = [];
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const unlisten = await onSiteRefreshed((p) => seen.push(p));
    const [id, fn] = [...callbacks][0];
    expect(bridge!.invoke).toHaveBeenCalledWith("event.listen", { event: "site-refreshed", handler: id });
    fn({ event: "site-refreshed", id: 7, payload: { siteId: "s1", row: null, extra: true } });
    fn({ event: "site-refreshed", id: 7, payload: { siteId: 5 } });
    expect(seen).toEqual([{ siteId: "s1", row: null }]);
    expect(errors).toHaveBeenCalledWith("ignoring a malformed site-refreshed event", expect.anything());
    unlisten();
    expect(callbacks.size).toBe(0);
    await Promise.resolve();
    await Promise.resolve();
    expect(bridge!.invoke).toHaveBeenCalledWith("event.unlisten", { event: "site-refreshed", eventId: 7 });
    errors.mockRestore();
  });
});
