import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { createQueryCache } from "../../src/ipc/queries";
import type { SiteOverviewRow } from "../../src/ipc/schemas";
import { TICK_MS } from "../../src/lib/ticker";
import { SiteCard } from "../../src/pages/overview/SiteCard";

const NOW = Date.parse("2026-03-02T12:00:00Z");

function card(id: string, extra: Partial<SiteOverviewRow>): SiteOverviewRow {
  const fetched = new Date(NOW - 120_000).toISOString();
  return {
    site: { id, provider: "clicky", providerSiteId: `p-${id}`, name: `Site ${id}`, domain: `${id}.example`, credentials: "cred-1", isFavorite: false, lastFetched: fetched },
    visitorsOnline: 3,
    visitorsToday: 120,
    visitorsYesterday: 100,
    trend: null,
    sparkline: [],
    isStale: false,
    lastFetched: fetched,
    ...extra,
  };
}

describe("site card age line", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it.each<[string, Partial<SiteOverviewRow>, string | null, string | null]>([
    ["a stale card counts on with the clock", { isStale: true }, "Updated 2 min. ago", "Updated 3 min. ago"],
    ["a card never updated says so", { lastFetched: null }, "Not updated yet", "Not updated yet"],
    ["a fresh card shows no age", {}, null, null],
  ])("%s", (_, extra, first, later) => {
    const { container } = render(
      <QueryClientProvider client={createQueryCache()}>
        <SiteCard row={card("a", extra)} />
      </QueryClientProvider>,
    );
    const age = () => container.querySelector("[data-testid=site-card] > div.text-2xs")?.textContent ?? null;
    expect(age()).toBe(first);
    act(() => vi.advanceTimersByTime(2 * TICK_MS));
    expect(age()).toBe(later);
  });
});
