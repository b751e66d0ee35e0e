import { describe, expect, it } from "vitest";
import type { SiteOverviewRow, TrendComparison } from "../../src/ipc/schemas";
import { matchesSearch, oldestUpdate, sortRows, sparklineGeometry, totalsOf, trendBadge } from "../../src/pages/overview/logic";

function row(name: string, extra: Partial<SiteOverviewRow> = {}, favourite = false): SiteOverviewRow {
  return {
    site: {
      id: name,
      provider: "clicky",
      providerSiteId: name,
      name,
      domain: `${name.toLowerCase()}.example`,
      credentials: "c",
      isFavorite: favourite,
      lastFetched: null,
    },
    visitorsOnline: 1,
    visitorsToday: 1,
    visitorsYesterday: 1,
    trend: null,
    sparkline: [],
    isStale: false,
    lastFetched: null,
    ...extra,
  };
}

const trend = (changeAbsolute: number, changePct: number | null, basis: TrendComparison["basis"] = "sameTimeYesterday"): TrendComparison => ({
  changeAbsolute,
  changePct,
  baselineVisitors: 40,
  basis,
});

describe("trendBadge", () => {
  it.each<[string, TrendComparison | null, number | null, Partial<ReturnType<typeof trendBadge>>]>([
    ["no baseline", null, 5, { label: "—", title: "No comparable baseline yet", colour: "neutral", baseline: "no baseline yet", shown: true }],
    ["no change, nothing today", trend(0, 0), 0, { label: "No change", shown: false, title: "No change against 40 at the same time yesterday." }],
    ["no change, null today", trend(0, 0), null, { shown: false }],
    ["no change with visitors", trend(0, 0), 12, { label: "No change", shown: true, colour: "neutral" }],
    ["9.96 % stays neutral", trend(4, 9.96), 44, { label: "↑10%", colour: "neutral" }],
    ["a 10 % rise", trend(4, 10), 44, { label: "↑10%", colour: "success" }],
    ["a large fall", trend(-20, -50), 20, { label: "↓50%", colour: "destructive", title: "-20 visitors against 40 at the same time yesterday." }],
    [
      "small baseline, −5",
      trend(-5, null),
      2,
      {
        label: "↓5 visitors",
        colour: "destructive",
        title: "-5 visitors against 40 at the same time yesterday. A baseline that small cannot carry a percentage, so this is the change in visitors.",
      },
    ],
    ["small baseline, +1", trend(1, null), 2, { label: "↑1 visitor", colour: "neutral", title: expect.stringMatching(/^\+1 visitor against/) }],
    [
      "median basis is always neutral",
      trend(300, 900, "sevenDayMedian"),
      340,
      {
        label: "↑900%",
        colour: "neutral",
        baseline: "so far today, vs. 7-day median",
        title: "So far today: +300 visitors against a 7-day median of 40. A partial day reads low early on.",
      },
    ],
  ])("%s", (_name, t, today, expected) => expect(trendBadge(t, today)).toMatchObject(expected));
});

describe("sorting within a group", () => {
  const rows = [
    row("Delta", { visitorsToday: 10, visitorsOnline: null }),
    row("alpha", { visitorsToday: null, visitorsOnline: 3 }, true),
    row("Charlie", { visitorsToday: 10, visitorsOnline: 3 }),
    row("Bravo", { visitorsToday: 3, visitorsOnline: null }, true),
  ];
  it.each([
    ["today", ["Charlie", "Delta", "Bravo", "alpha"]],
    ["online", ["alpha", "Charlie", "Bravo", "Delta"]],
    ["favorites", ["alpha", "Bravo", "Charlie", "Delta"]],
    ["name", ["alpha", "Bravo", "Charlie", "Delta"]],
    ["bogus", ["alpha", "Bravo", "Charlie", "Delta"]],
  ])("%s", (sort, names) => {
    const copy = rows.slice();
    expect(sortRows(rows, sort).map((r) => r.site.name)).toEqual(names);
    expect(rows).toEqual(copy);
  });
});

describe("totals and matching", () => {
  it("sums only non-null counts and counts the rows that miss one", () => {
    const t = totalsOf([row("A", { visitorsOnline: 5 }), row("B", { visitorsOnline: null }), row("C", { visitorsOnline: 2 })]);
    expect(t).toEqual({ sites: 3, online: 7, today: 3, notReporting: 1 });
    expect(totalsOf([row("A", { visitorsOnline: null })]).online).toBeNull();
  });
  it.each([
    ["", true],
    ["  ALP ", true],
    ["alpha.example", true],
    ["zzz", false],
  ])("search %j", (q, ok) => expect(matchesSearch(row("Alpha"), q)).toBe(ok));
  it("finds the oldest readable fetch time", () => {
    expect(
      oldestUpdate([
        row("A", { lastFetched: "2026-01-02T00:00:00Z" }),
        row("B", { lastFetched: "garbage" }),
        row("C", { lastFetched: "2026-01-01T00:00:00Z" }),
        row("D", { lastFetched: null }),
      ]),
    ).toBe("2026-01-01T00:00:00Z");
    expect(oldestUpdate([row("B", { lastFetched: "garbage" })])).toBeNull();
  });
});

describe("sparkline geometry", () => {
  const pts = (vals: number[]) => vals.map((v, i) => ({ date: `d${i}`, visitors: v, pageviews: v }));
  it.each<[string, number[], string, string]>([
    ["one point", [4], "empty", "No visitor data for this site yet."],
    ["all zero", [0, 0, 0, 0, 0, 0, 0], "zero", "No visitors over 7 days."],
    ["flat", [5, 5, 5, 5, 5, 5, 5], "line", "Visitor trend over 7 days, flat: 5 to 5, low 5, high 5."],
    ["rising", [1, 3, 2, 1200], "line", `Visitor trend over 4 days, trending up: 1 to ${(1200).toLocaleString()}, low 1, high ${(1200).toLocaleString()}.`],
    ["falling", [9, 3], "line", "Visitor trend over 2 days, trending down: 9 to 3, low 3, high 9."],
  ])("%s", (_n, vals, kind, label) => {
    const g = sparklineGeometry(pts(vals), 96, 40);
    expect(g.kind).toBe(kind);
    expect(g.label).toBe(label);
  });
  it("places points from the bottom line to the top padding", () => {
    const g = sparklineGeometry(pts([0, 10, 5]), 96, 40);
    expect(g.points.map((p) => [p.x, p.y])).toEqual([
      [4, 36],
      [48, 4],
      [92, 20],
    ]);
    expect(sparklineGeometry(pts([5, 5]), 96, 40).points.map((p) => p.y)).toEqual([20, 20]);
  });
});
