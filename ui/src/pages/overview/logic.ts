// The overview's pure rules: matching, totals, sorting, trend wording and the sparkline geometry.
import type { SiteOverviewRow, TimeseriesPoint, TrendComparison } from "../../ipc/schemas";
import { formatNumber, formatPercent } from "../../lib/format";
import type { OverviewSort } from "../../lib/store";

export function matchesSearch(row: SiteOverviewRow, query: string): boolean {
  const needle = query.trim().toLowerCase();
  if (!needle) return true;
  return row.site.name.toLowerCase().includes(needle) || row.site.domain.toLowerCase().includes(needle);
}

export interface Totals {
  sites: number;
  online: number | null;
  today: number | null;
  notReporting: number;
}

function sumOrNull(values: (number | null)[]): number | null {
  let sum: number | null = null;
  for (const v of values) if (v !== null) sum = (sum ?? 0) + v;
  return sum;
}

export function totalsOf(rows: SiteOverviewRow[]): Totals {
  return {
    sites: rows.length,
    online: sumOrNull(rows.map((r) => r.visitorsOnline)),
    today: sumOrNull(rows.map((r) => r.visitorsToday)),
    notReporting: rows.filter((r) => r.visitorsOnline === null || r.visitorsToday === null).length,
  };
}

export function oldestUpdate(rows: SiteOverviewRow[]): string | null {
  let best: string | null = null;
  let bestMs = Infinity;
  for (const r of rows) {
    if (!r.lastFetched) continue;
    const ms = new Date(r.lastFetched).getTime();
    if (Number.isNaN(ms)) continue;
    if (ms < bestMs) {
      bestMs = ms;
      best = r.lastFetched;
    }
  }
  return best;
}

export const isIdle = (r: SiteOverviewRow): boolean =>
  r.visitorsOnline === 0 && r.visitorsToday === 0 && r.visitorsYesterday === 0;

const collator = new Intl.Collator();
const byName = (a: SiteOverviewRow, b: SiteOverviewRow) => collator.compare(a.site.name, b.site.name);

function byCount(pick: (r: SiteOverviewRow) => number | null) {
  return (a: SiteOverviewRow, b: SiteOverviewRow) => {
    const x = pick(a);
    const y = pick(b);
    if (x === null && y === null) return byName(a, b);
    if (x === null) return 1;
    if (y === null) return -1;
    return y - x || byName(a, b);
  };
}

export function sortRows(rows: SiteOverviewRow[], sort: OverviewSort | string): SiteOverviewRow[] {
  const copy = rows.slice();
  switch (sort) {
    case "online":
      return copy.sort(byCount((r) => r.visitorsOnline));
    case "today":
      return copy.sort(byCount((r) => r.visitorsToday));
    case "favorites":
      return copy.sort((a, b) => Number(b.site.isFavorite) - Number(a.site.isFavorite) || byName(a, b));
    default:
      return copy.sort(byName);
  }
}

export type TrendColour = "success" | "destructive" | "neutral";

export interface TrendPresentation {
  label: string;
  title: string;
  colour: TrendColour;
  baseline: string;
  shown: boolean;
}

const SMALL_BASELINE_NOTE = " A baseline that small cannot carry a percentage, so this is the change in visitors.";

export function trendBadge(trend: TrendComparison | null, visitorsToday: number | null): TrendPresentation {
  if (!trend) {
    return { label: "—", title: "No comparable baseline yet", colour: "neutral", baseline: "no baseline yet", shown: true };
  }
  const change = trend.changeAbsolute;
  const pct = trend.changePct;
  const size = Math.abs(change);
  const arrow = change > 0 ? "↑" : "↓";
  const visitorsWord = (n: number) => (n === 1 ? "visitor" : "visitors");
  let label: string;
  if (change === 0) label = "No change";
  else if (pct !== null) label = arrow + formatPercent(Math.abs(pct));
  else label = `${arrow}${formatNumber(size)} ${visitorsWord(size)}`;
  const phrase = change === 0 ? "No change" : `${change > 0 ? "+" : ""}${formatNumber(change)} ${visitorsWord(size)}`;
  const note = pct === null ? SMALL_BASELINE_NOTE : "";
  const shown = !(change === 0 && (visitorsToday === null || visitorsToday === 0));
  if (trend.basis === "sevenDayMedian") {
    return {
      label,
      title: `So far today: ${phrase} against a 7-day median of ${formatNumber(trend.baselineVisitors)}. A partial day reads low early on.${note}`,
      colour: "neutral",
      baseline: "so far today, vs. 7-day median",
      shown,
    };
  }
  const significant = pct !== null ? Math.abs(pct) >= 10 : size >= 5;
  const colour: TrendColour = significant && change > 0 ? "success" : significant && change < 0 ? "destructive" : "neutral";
  return {
    label,
    title: `${phrase} against ${formatNumber(trend.baselineVisitors)} at the same time yesterday.${note}`,
    colour,
    baseline: "vs. same time yesterday",
    shown,
  };
}

export interface SparklineGeometry {
  kind: "empty" | "zero" | "line";
  points: { x: number; y: number; point: TimeseriesPoint }[];
  label: string;
  step: number;
}

const f2 = (n: number) => Number(n.toFixed(2));

export function sparklineGeometry(data: TimeseriesPoint[], width: number, height: number): SparklineGeometry {
  const n = data.length;
  if (n < 2) return { kind: "empty", points: [], label: "No visitor data for this site yet.", step: 0 };
  const values = data.map((p) => p.visitors);
  const max = Math.max(...values);
  const min = Math.min(...values);
  const step = (width - 8) / (n - 1);
  if (max === 0) return { kind: "zero", points: [], label: `No visitors over ${n} days.`, step };
  const points = data.map((p, i) => ({
    x: f2(4 + i * step),
    y: f2(max === min ? height / 2 : height - 4 - ((p.visitors - min) / (max - min)) * (height - 8)),
    point: p,
  }));
  const first = values[0];
  const last = values[n - 1];
  const direction = last > first ? "trending up" : last < first ? "trending down" : "flat";
  return {
    kind: "line",
    points,
    step,
    label: `Visitor trend over ${n} days, ${direction}: ${formatNumber(first)} to ${formatNumber(last)}, low ${formatNumber(min)}, high ${formatNumber(max)}.`,
  };
}
