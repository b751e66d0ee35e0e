// Site-detail rules: local calendar dates, custom-range validation, staleness and top-list bars.
import { parseCustomRange } from "../../ipc/client";
import type { RankedItem } from "../../ipc/schemas";

const pad = (n: number) => String(n).padStart(2, "0");

export function localDate(d: Date): string {
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export function localToday(now: Date = new Date()): string {
  return localDate(now);
}

export function daysBefore(now: Date, days: number): string {
  // Calendar arithmetic on the local date, so a daylight-saving change does not shift the day.
  return localDate(new Date(now.getFullYear(), now.getMonth(), now.getDate() - days));
}

export function defaultCustomRange(now: Date = new Date()): { start: string; end: string } {
  return { start: daysBefore(now, 6), end: localToday(now) };
}

export function validateCustomRange(start: string, end: string, today: string): string | null {
  if (!start || !end) return "Pick both a start and an end date.";
  if (start > end) return "The start date must be on or before the end date.";
  if (end > today) return "The end date cannot be in the future.";
  return null;
}

export function isMultiDay(range: string): boolean {
  if (range === "7d" || range === "30d") return true;
  const custom = parseCustomRange(range);
  return !!custom && custom.start < custom.end;
}

export function isSnapshotStale(fetchedAt: string | null | undefined, intervalSecs: number, now: number = Date.now()): boolean {
  if (!fetchedAt || intervalSecs === 0) return false;
  const ms = new Date(fetchedAt).getTime();
  if (Number.isNaN(ms)) return true;
  const age = now - ms;
  return age < 0 || age > intervalSecs * 1000;
}

export function barWidth(item: RankedItem, items: RankedItem[]): number {
  let pct: number;
  if (item.percentage !== undefined) pct = item.percentage;
  else {
    const largest = Math.max(1, ...items.map((i) => i.value));
    pct = (item.value / largest) * 100;
  }
  if (!Number.isFinite(pct)) return 0;
  return Math.min(100, Math.max(0, pct));
}

export function itemKeys(items: RankedItem[]): string[] {
  const seen = new Map<string, number>();
  return items.map((i) => {
    const text = `${i.name}|${i.value}|${i.percentage ?? ""}`;
    const n = seen.get(text) ?? 0;
    seen.set(text, n + 1);
    return `${text}|${n}`;
  });
}
