import { describe, expect, it } from "vitest";
import { barWidth, daysBefore, defaultCustomRange, isMultiDay, isSnapshotStale, itemKeys, validateCustomRange } from "../../src/pages/site-detail/logic";
import { compareSortValues, reportPercent, visibleRows } from "../../src/pages/reports/table-logic";
import { estimateLabelWidth, thinDateLabels, type DateLabel } from "../../src/pages/site-detail/VisitorsChart";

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

describe("chart date labels", () => {
  // The chart's geometry at a window width: sidebar 14rem, page padding, then the plot between
  // the vertical axis and the right margin, points spread like a point scale.
  const geometry = (windowWidth: number, n: number) => {
    const chart = windowWidth - 224 - 32;
    const left = 40;
    const right = chart - 12;
    return Array.from({ length: n }, (_, i) => (n === 1 ? (left + right) / 2 : left + (i * (right - left)) / (n - 1)));
  };
  const date = (i: number) => new Date(Date.UTC(2026, 0, 1 + i)).toISOString().slice(0, 10);
  const box = (x: number, w: number, anchor: DateLabel["anchor"]) => (anchor === "end" ? [x - w, x] : [x - w / 2, x + w / 2]);

  const estimated = Array.from({ length: 400 }, (_, i) => estimateLabelWidth(date(i)));
  const widthSets: [string, (n: number) => number[]][] = [
    ["estimated", (n) => estimated.slice(0, n)],
    // Measured widths differ from label to label; the last one the widest.
    ["uneven", (n) => Array.from({ length: n }, (_, i) => (i === n - 1 ? 80 : 52 + ((i * 7) % 17)))],
  ];

  it.each(widthSets)("never overlap for 1 to 400 points at 600 to 2000 px (%s widths)", (_name, widthsOf) => {
    const faults: string[] = [];
    for (let windowWidth = 600; windowWidth <= 2000; windowWidth += 50) {
      for (let n = 1; n <= 400; n++) {
        const positions = geometry(windowWidth, n);
        const widths = widthsOf(n);
        const labels = thinDateLabels(positions, widths);
        const where = `${n} points at ${windowWidth} px`;
        const end = labels.at(-1);
        if (end?.index !== n - 1 || end.anchor !== (n === 1 ? "middle" : "end")) faults.push(`${where}: the last date is not drawn at its end`);
        for (let k = 1; k < labels.length; k++) {
          const [, prevRight] = box(positions[labels[k - 1].index], widths[labels[k - 1].index], labels[k - 1].anchor);
          const [nextLeft] = box(positions[labels[k].index], widths[labels[k].index], labels[k].anchor);
          if (nextLeft - prevRight < 8) faults.push(`${where}: labels ${labels[k - 1].index} and ${labels[k].index} touch`);
        }
      }
    }
    expect(faults.slice(0, 5)).toEqual([]);
  });

  it("thins no more than the widths require", () => {
    for (let windowWidth = 600; windowWidth <= 2000; windowWidth += 50) {
      for (const n of [2, 7, 13, 30, 45, 90, 180, 400]) {
        const positions = geometry(windowWidth, n);
        const widths = positions.map(() => 64);
        const labels = thinDateLabels(positions, widths);
        const spacing = n > 1 ? positions[1] - positions[0] : 0;
        const stride = labels.length > 2 ? labels[1].index - labels[0].index : 1;
        // One stride less would put two centred labels closer than their width and the gap.
        if (stride > 1) expect((stride - 1) * spacing).toBeLessThan(64 + 8);
        if (spacing >= 64 + 8 + 32) expect(labels).toHaveLength(n);
      }
    }
  });

  it.each<[number, number, number[]]>([
    // 30 days at 1280 px: every third date counted back from the last; the one that would run into
    // the right-aligned last date is left out.
    [1280, 30, [2, 5, 8, 11, 14, 17, 20, 23, 29]],
    [600, 2, [0, 1]],
    [600, 1, [0]],
  ])("at %s px with %s points shows %j", (windowWidth, n, shown) => {
    const positions = geometry(windowWidth, n);
    const labels = thinDateLabels(positions, positions.map((_, i) => estimateLabelWidth(date(i))));
    expect(labels.map((l) => l.index)).toEqual(shown);
  });
});
