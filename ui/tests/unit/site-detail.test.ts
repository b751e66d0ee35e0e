import { describe, expect, it } from "vitest";
import { barWidth, daysBefore, defaultCustomRange, isMultiDay, isSnapshotStale, itemKeys, validateCustomRange } from "../../src/pages/site-detail/logic";
import { compareSortValues, reportPercent, visibleRows } from "../../src/pages/reports/table-logic";

describe("custom range validation", () => {
  const today = "2026-12-16";
  it.each<[string, string, string | null]>([
    ["", "2026-12-10", "Pick both a start and an end date."],
    ["2026-12-10", "", "Pick both a start and an end date."],
    ["2026-12-12", "2026-12-10", "The start date must be on or before the end date."],
    ["2026-12-20", "2026-12-18", "The start date must be on or before the end date."],
    ["2026-12-10", "2026-12-17", "The end date cannot be in the future."],
    ["2026-12-16", "2026-12-16", null],
    ["1990-01-01", "2026-12-16", null],
  ])("%s to %s", (start, end, message) => expect(validateCustomRange(start, end, today)).toBe(message));

  it("defaults to the last seven local days, across month ends", () => {
    expect(defaultCustomRange(new Date(2026, 2, 3, 0, 30))).toEqual({ start: "2026-02-25", end: "2026-03-03" });
    expect(daysBefore(new Date(2026, 0, 1, 23, 59), 1)).toBe("2025-12-31");
  });
});

describe("multi-day periods", () => {
  it.each([
    ["7d", true],
    ["30d", true],
    ["today", false],
    ["yesterday", false],
    ["custom:2026-01-01:2026-01-01", false],
    ["custom:2026-01-01:2026-01-02", true],
    ["junk", false],
  ])("%s", (range, multi) => expect(isMultiDay(range)).toBe(multi));
});

describe("staleness", () => {
  const now = Date.UTC(2026, 0, 1, 12, 0, 0);
  it.each<[string | null, number, boolean]>([
    [null, 300, false],
    [new Date(now - 301_000).toISOString(), 0, false],
    [new Date(now - 301_000).toISOString(), 300, true],
    [new Date(now - 299_000).toISOString(), 300, false],
    [new Date(now + 5_000).toISOString(), 300, true],
    ["garbage", 300, true],
  ])("%s with %s s", (at, interval, stale) => expect(isSnapshotStale(at, interval, now)).toBe(stale));
});

describe("top-list bars", () => {
  const items = [
    { name: "a", value: 50 },
    { name: "b", value: 25 },
    { name: "c", value: 10, percentage: 140 },
    { name: "d", value: 10, percentage: -3 },
  ];
  it.each([
    [0, 100],
    [1, 50],
    [2, 100],
    [3, 0],
  ])("item %s", (i, width) => expect(barWidth(items[i], items)).toBe(width));
  it("keeps duplicates distinct", () => {
    expect(itemKeys([{ name: "x", value: 1 }, { name: "x", value: 1 }, { name: "x", value: 1, percentage: 2 }])).toEqual([
      "x|1||0",
      "x|1||1",
      "x|1|2|0",
    ]);
  });
});

describe("report table sorting and filtering", () => {
  it.each<[unknown, unknown, boolean, number]>([
    [null, null, false, 0],
    [null, 3, false, 1],
    [null, 3, true, 1],
    [3, undefined, true, -1],
    [2, 10, false, -8],
    [2, 10, true, 8],
    ["page 2", "page 10", false, -1],
    ["Apple", "apple", false, 0],
  ])("%s vs %s (descending %s)", (a, b, desc, sign) =>
    expect(Math.sign(compareSortValues(a as never, b as never, desc))).toBe(Math.sign(sign)),
  );

  const rows = [
    { t: "Home", n: 5 },
    { t: "About", n: null },
    { t: "Contact", n: 12 },
    { t: "home page", n: 5 },
  ];
  const cols = [
    { key: "t", sortValue: (r: (typeof rows)[0]) => r.t, filterText: (r: (typeof rows)[0]) => r.t },
    { key: "n", sortValue: (r: (typeof rows)[0]) => r.n },
  ];
  it.each<[string, { key: string; descending: boolean } | null, string[]]>([
    ["", { key: "n", descending: true }, ["Contact", "Home", "home page", "About"]],
    ["", { key: "n", descending: false }, ["Home", "home page", "Contact", "About"]],
    [" HOME ", null, ["Home", "home page"]],
    ["", { key: "gone", descending: true }, ["Home", "About", "Contact", "home page"]],
  ])("filter %j sort %j", (filter, sort, titles) => {
    const copy = rows.slice();
    expect(visibleRows(rows, cols, filter, sort).map((r) => r.t)).toEqual(titles);
    expect(rows).toEqual(copy);
  });
  it.each([
    [5, "5.0%"],
    [12.34, "12.3%"],
    [null, "—"],
  ])("percent %s", (v, text) => expect(reportPercent(v)).toBe(text));
});
