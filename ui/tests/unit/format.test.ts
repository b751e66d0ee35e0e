import { describe, expect, it } from "vitest";
import {
  displayValue,
  errorText,
  formatCompactNumber,
  formatDuration,
  formatNumber,
  formatPercent,
  isHttpUrl,
  isInsecureRemoteUrl,
  normalizeHttpUrl,
  providerLabel,
  updatedLabel,
} from "../../src/lib/format";

const nf = new Intl.NumberFormat(undefined, { maximumFractionDigits: 3 });
const full = (d: Date) => new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" }).format(d);
const rel = new Intl.RelativeTimeFormat(undefined, { style: "short", numeric: "auto" });

describe("formatPercent", () => {
  it.each([
    [42.25, "42.3%"],
    [2.96, "3%"],
    [12, "12%"],
    [0.04, "0%"],
    [99.95, "100%"],
    [-3.25, "-3.2%"],
    [1234.5, "1234.5%"],
    [NaN, "—"],
    [Infinity, "—"],
  ])("%s reads %s", (v, text) => expect(formatPercent(v)).toBe(text));
});

describe("formatDuration", () => {
  it.each([
    [3725, "1h 2m"],
    [3600, "1h 0m"],
    [75, "1m 15s"],
    [61, "1m 1s"],
    [59.9, "59s"],
    [42, "42s"],
    [0, "0s"],
  ])("%s seconds read %s", (v, text) => expect(formatDuration(v)).toBe(text));
});

describe("formatCompactNumber and formatNumber", () => {
  it.each([
    [9999, nf.format(9999)],
    [10000, new Intl.NumberFormat(undefined, { notation: "compact", maximumFractionDigits: 1 }).format(10000)],
    [12345, new Intl.NumberFormat(undefined, { notation: "compact", maximumFractionDigits: 1 }).format(12345)],
    [-9999, nf.format(-9999)],
  ])("%s", (v, text) => expect(formatCompactNumber(v)).toBe(text));
  it("writes a dash for anything but a finite number", () => {
    for (const v of [NaN, Infinity, "12", null, undefined]) expect(formatCompactNumber(v)).toBe("—");
    expect(formatNumber(NaN)).toBe("—");
  });
  it("writes each number as the format does, however often and in whatever order it is asked", () => {
    const values = [0, -0, 1, 999, 1000, 999.5, 1234.5678, -42, 0.1 + 0.2, 1e21, 5e-7, 1234.5678, -0, 0, 1];
    for (let round = 0; round < 2; round++) {
      for (const v of values) expect(formatNumber(v), String(v)).toBe(nf.format(v));
    }
    // More distinct numbers than are kept at once.
    for (let i = 0; i < 2500; i++) expect(formatNumber(i * 1.5)).toBe(nf.format(i * 1.5));
    expect(formatNumber(1.5)).toBe(nf.format(1.5));
  });
});

describe("displayValue", () => {
  it.each<[unknown, string]>([
    [0, "0"],
    ["", "—"],
    [null, "—"],
    [undefined, "—"],
    [1500, nf.format(1500)],
    ["Firefox", "Firefox"],
    [NaN, "—"],
  ])("%s", (v, text) => expect(displayValue(v)).toBe(text));
});

describe("updatedLabel", () => {
  const now = Date.UTC(2026, 2, 5, 15, 4, 0);
  const at = (msAgo: number) => new Date(now - msAgo).toISOString();
  it.each<[string | null, string, boolean]>([
    [null, "Not updated yet", false],
    ["", "Not updated yet", false],
    ["not a date", "Updated recently", false],
    [at(59_000), "Updated " + rel.format(0, "second"), true],
    [at(-180_000), "Updated " + rel.format(0, "second"), true],
    [at(60_000), "Updated " + rel.format(-1, "minute"), true],
    [at(23 * 3_600_000 + 59 * 60_000), "Updated " + rel.format(-23, "hour"), true],
    [at(86_400_000), "Updated " + full(new Date(now - 86_400_000)), true],
  ])("%s", (time, label, hasTitle) => {
    const r = updatedLabel(time, now);
    expect(r.label).toBe(label);
    if (hasTitle) expect(r.title).toBe(full(new Date(time!)));
    else expect(r.title).toBeUndefined();
  });
});

describe("errorText", () => {
  it.each<[unknown, string]>([
    [new Error("boom"), "boom"],
    [{ kind: "database", message: "The store is locked." }, "The store is locked."],
    [{ kind: "internal", message: "" }, "Fallback."],
    ["plain text", "plain text"],
    ["", "Fallback."],
    [42, "Fallback."],
    [null, "Fallback."],
  ])("%s", (failure, text) => expect(errorText(failure, "Fallback.")).toBe(text));
});

describe("URL checks", () => {
  it.each<[string, boolean, boolean]>([
    // text, isHttpUrl, isInsecureRemoteUrl
    ["http://localhost", true, false],
    ["http://localhost:3000/x", true, false],
    ["http://stats.localhost", true, false],
    ["http://127.0.0.1:8080", true, false],
    ["http://[::1]:9000", true, false],
    ["http://0.0.0.0", true, false],
    ["https://stats.example", true, false],
    ["http://192.168.1.20", true, true],
    ["http://stats.example", true, true],
    ["  HTTP://Stats.Example  ", true, true],
    ["mailto:a@b.example", false, false],
    ["/relative/path", false, false],
    ["example.com/no-scheme", false, false],
    ["", false, false],
    ["   ", false, false],
  ])("%s", (text, http, insecure) => {
    expect(isHttpUrl(text)).toBe(http);
    expect(isInsecureRemoteUrl(text)).toBe(insecure);
  });
  it("normalises a link for the opener's case-sensitive scope", () => {
    expect(normalizeHttpUrl("  HTTPS://Example.com/a b ")).toBe("https://example.com/a%20b");
    expect(normalizeHttpUrl("ftp://x")).toBeNull();
  });
});

describe("providerLabel", () => {
  it.each([
    ["ga4", "GA4"],
    ["simple_analytics", "Simple Analytics"],
    ["clicky", "Clicky"],
    ["toString", undefined],
    ["other", undefined],
  ])("%s", (id, label) => expect(providerLabel(id)).toBe(label));
});
