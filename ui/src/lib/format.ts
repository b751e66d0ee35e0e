// Shared texts and number formats: one value reads the same on every page.
import type { Provider } from "../ipc/schemas";

export const EMPTY_PLACEHOLDER = "—";
export const NOT_UPDATED_TEXT = "Not updated yet";
export const UNREADABLE_TIME_TEXT = "Updated recently";
export const UPDATED_PREFIX = "Updated ";

// Created once and reused: building Intl formatters is not free.
const numberFormat = new Intl.NumberFormat(undefined, { maximumFractionDigits: 3 });
const compactFormat = new Intl.NumberFormat(undefined, { notation: "compact", maximumFractionDigits: 1 });
const dateTimeFormat = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" });
const relativeFormat = new Intl.RelativeTimeFormat(undefined, { style: "short", numeric: "auto" });

const PROVIDER_LABELS: Record<Provider, string> = {
  clicky: "Clicky",
  plausible: "Plausible",
  umami: "Umami",
  ga4: "GA4",
  matomo: "Matomo",
  fathom: "Fathom",
  simple_analytics: "Simple Analytics",
  cloudflare: "Cloudflare",
};

export function providerLabel(id: string): string | undefined {
  return Object.prototype.hasOwnProperty.call(PROVIDER_LABELS, id) ? PROVIDER_LABELS[id as Provider] : undefined;
}

// An overview formats the same few counts hundreds of times (cards, rows, titles, labels).
const formatted = new Map<number, string>();

// Whole counts under a thousand are just their digits in a locale that writes Latin digits (no
// grouping below four digits): checked once against the format itself, they skip it. Most counts
// on a page are such, and each first formatting of a value is slow while the page starts.
const digitsAsIs = (() => {
  for (let d = 0; d < 10; d++) if (numberFormat.format(d) !== String(d)) return false;
  return numberFormat.format(100) === "100" && numberFormat.format(999) === "999";
})();

export function formatNumber(value: number): string {
  if (!Number.isFinite(value)) return EMPTY_PLACEHOLDER;
  // The map takes -0 for 0, which the format writes apart.
  if (Object.is(value, -0)) return numberFormat.format(value);
  if (digitsAsIs && value >= 0 && value < 1000 && Number.isInteger(value)) return String(value);
  let text = formatted.get(value);
  if (text === undefined) {
    if (formatted.size >= 2000) formatted.clear();
    text = numberFormat.format(value);
    formatted.set(value, text);
  }
  return text;
}

export function formatCompactNumber(value: unknown): string {
  if (typeof value !== "number" || !Number.isFinite(value)) return EMPTY_PLACEHOLDER;
  if (Math.abs(value) < 10_000) return formatNumber(value);
  return compactFormat.format(value);
}

export function formatPercent(value: unknown): string {
  if (typeof value !== "number" || !Number.isFinite(value)) return EMPTY_PLACEHOLDER;
  const tenths = Math.floor(value * 10 + 0.5);
  const whole = tenths % 10 === 0;
  const text = whole ? String(tenths / 10) : (tenths / 10).toFixed(1);
  return (text === "-0" ? "0" : text) + "%";
}

export function formatDuration(seconds: number): string {
  if (!Number.isFinite(seconds)) return EMPTY_PLACEHOLDER;
  const total = Math.max(0, seconds);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total - h * 3600) / 60);
  const s = Math.floor(total - h * 3600 - m * 60);
  if (h > 0) return `${h}h ${m}m`;
  if (m > 0) return `${m}m ${s}s`;
  return `${s}s`;
}

export function displayValue(value: unknown): string {
  if (value === null || value === undefined || value === "") return EMPTY_PLACEHOLDER;
  if (typeof value === "number") return formatNumber(value);
  return String(value);
}

export function fullDateTime(date: Date): string {
  return dateTimeFormat.format(date);
}

export function updatedLabel(fetchedAt: string | null | undefined, now: number = Date.now()): { label: string; title?: string } {
  if (!fetchedAt) return { label: NOT_UPDATED_TEXT };
  const at = new Date(fetchedAt);
  const ms = at.getTime();
  if (Number.isNaN(ms)) return { label: UNREADABLE_TIME_TEXT };
  const full = dateTimeFormat.format(at);
  const age = now - ms;
  let phrase: string | undefined;
  if (age < 60_000) phrase = relativeFormat.format(0, "second");
  else if (age < 3_600_000) phrase = relativeFormat.format(-Math.floor(age / 60_000), "minute");
  else if (age < 86_400_000) phrase = relativeFormat.format(-Math.floor(age / 3_600_000), "hour");
  return { label: UPDATED_PREFIX + (phrase ?? full), title: full };
}

export function errorText(failure: unknown, fallback: string): string {
  if (failure instanceof Error) return failure.message || fallback;
  if (failure && typeof failure === "object" && "message" in failure) {
    const m = (failure as { message: unknown }).message;
    if (typeof m === "string" && m !== "") return m;
  }
  if (typeof failure === "string" && failure !== "") return failure;
  return fallback;
}

function parseUrl(text: string): URL | null {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

export function isHttpUrl(text: string | null | undefined): boolean {
  if (!text) return false;
  const url = parseUrl(text);
  return !!url && (url.protocol === "http:" || url.protocol === "https:");
}

const LOCAL_HOSTS = new Set(["localhost", "127.0.0.1", "[::1]", "::1", "0.0.0.0"]);

export function isInsecureRemoteUrl(text: string | null | undefined): boolean {
  if (!text || text.trim() === "") return false;
  const url = parseUrl(text.trim());
  if (!url || url.protocol !== "http:") return false;
  const host = url.hostname.toLowerCase();
  if (LOCAL_HOSTS.has(host) || host.endsWith(".localhost")) return false;
  return true;
}

/** The form of a URL the opener accepts: trimmed, scheme in lower case (the URL parser does that). */
export function normalizeHttpUrl(text: string): string | null {
  const url = parseUrl(text.trim());
  if (!url || (url.protocol !== "http:" && url.protocol !== "https:")) return null;
  return url.href;
}
