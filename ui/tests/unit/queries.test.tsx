import { afterEach, describe, expect, it, vi } from "vitest";
import type { ReactNode } from "react";
import { onlineManager, QueryClientProvider } from "@tanstack/react-query";
import { act, render, renderHook, screen } from "@testing-library/react";
import {
  applySiteRefreshed,
  backoffDelay,
  createQueryCache,
  keys,
  useBeginOauth,
  useDeleteSite,
  useSetSiteFavorite,
  useStoreCredential,
} from "../../src/ipc/queries";
import type { SiteOverviewRow } from "../../src/ipc/schemas";
import { Tabs, TabsTrigger } from "../../src/shell/components/ui";

function row(id: string, online: number): SiteOverviewRow {
  return {
    site: { id, provider: "clicky", providerSiteId: id, name: id, domain: id, credentials: "c", isFavorite: false, lastFetched: null },
    visitorsOnline: online,
    visitorsToday: 1,
    visitorsYesterday: 1,
    trend: null,
    sparkline: [],
    isStale: false,
    lastFetched: null,
  };
}

afterEach(() => vi.useRealTimers());

describe("site-refreshed patching", () => {
  it.each<[string, SiteOverviewRow[] | undefined, SiteOverviewRow | null, number[] | undefined, boolean]>([
    ["replaces the listed row in place", [row("a", 1), row("b", 2)], row("b", 9), [1, 9], false],
    ["a null row re-reads", [row("a", 1)], null, [1], true],
    ["an unknown site re-reads", [row("a", 1)], row("new", 5), [1], true],
    ["no list cached stores nothing and re-reads", undefined, row("a", 5), undefined, true],
  ])("%s", (_name, list, patch, online, invalidated) => {
    const qc = createQueryCache();
    if (list) qc.setQueryData(keys.overview, list);
    const spy = vi.spyOn(qc, "invalidateQueries");
    applySiteRefreshed(qc, { siteId: "ignored", row: patch });
    expect(qc.getQueryData<SiteOverviewRow[]>(keys.overview)?.map((r) => r.visitorsOnline)).toEqual(online);
    expect(spy.mock.calls.length > 0).toBe(invalidated);
  });
});

describe("cache policy", () => {
  it.each([
    [0, 1000],
    [1, 2000],
    [2, 4000],
    [5, 30000],
    [10, 30000],
  ])("retry %s waits %s ms", (n, ms) => expect(backoffDelay(n)).toBe(ms));

  it("tries a failing query four times and a failing mutation twice", async () => {
    vi.useFakeTimers();
    const qc = createQueryCache();
    const query = vi.fn().mockRejectedValue({ kind: "internal", message: "x" });
    const q = qc.fetchQuery({ queryKey: ["x"], queryFn: query }).catch((e) => e);
    await vi.advanceTimersByTimeAsync(999);
    expect(query).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1 + 2000 + 4000);
    expect(await q).toEqual({ kind: "internal", message: "x" });
    expect(query).toHaveBeenCalledTimes(4);

    const mutation = vi.fn().mockRejectedValue("nope");
    const m = qc.getMutationCache().build(qc, { mutationFn: mutation });
    const done = m.execute(undefined).catch((e) => e);
    await vi.advanceTimersByTimeAsync(1000);
    expect(await done).toBe("nope");
    expect(mutation).toHaveBeenCalledTimes(2);
  });
});

describe("Tabs", () => {
  it("fails at once outside Tabs", () => {
    const err = vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(() => render(<TabsTrigger value="a">A</TabsTrigger>)).toThrow("Tabs.* components must be used inside <Tabs>");
    err.mockRestore();
  });
  it("reports every click, also on the selected trigger", () => {
    const changes: string[] = [];
    render(
      <Tabs value="a" onValueChange={(v) => changes.push(v)}>
        <TabsTrigger value="a">A</TabsTrigger>
        <TabsTrigger value="b">B</TabsTrigger>
      </Tabs>,
    );
    screen.getByText("A").click();
    screen.getByText("B").click();
    expect(changes).toEqual(["a", "b"]);
    expect(screen.getByText("A").getAttribute("aria-selected")).toBe("true");
    expect(screen.getByText("B").getAttribute("data-state")).toBe("inactive");
  });
});

describe("mutation retries through the hooks", () => {
  it.each([
    ["begin_oauth is never retried", "oauth", 1],
    ["store_credential is tried twice", "store", 2],
  ])("%s", async (_name, which, attempts) => {
    vi.useFakeTimers();
    const invoke = vi.fn().mockRejectedValue({ kind: "invalid_input", message: "Sign-in was cancelled. Start it again when you are ready." });
    window.__glimmerdash = { invoke, registerCallback: () => 1, unregisterCallback: () => undefined };
    const qc = createQueryCache();
    const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={qc}>{children}</QueryClientProvider>;
    const { result } = renderHook(() => (which === "oauth" ? useBeginOauth() : useStoreCredential()), { wrapper });
    const args = which === "oauth" ? { provider: "ga4" as const } : { provider: "clicky" as const, secrets: { a: "b" } };
    const done = (result.current.mutateAsync as (v: typeof args) => Promise<unknown>)(args).catch((e) => e);
    await vi.advanceTimersByTimeAsync(5000);
    expect(await done).toMatchObject({ kind: "invalid_input" });
    expect(invoke).toHaveBeenCalledTimes(attempts);
    delete window.__glimmerdash;
  });
});

describe("per-site actions", () => {
  it.each([
    ["a removal that fails is tried twice and shows its error", "delete", false],
    ["a favourite change that succeeds re-reads sites and overview", "favourite", true],
  ])("%s", async (_name, which, succeeds) => {
    vi.useFakeTimers();
    const site = { id: "s1", provider: "clicky", providerSiteId: "1", name: "A", domain: "a", credentials: "c", isFavorite: true, lastFetched: null };
    const invoke = vi.fn(async () => {
      if (!succeeds) throw { kind: "database", message: "Locked." };
      return site;
    });
    window.__glimmerdash = { invoke, registerCallback: () => 1, unregisterCallback: () => undefined };
    const qc = createQueryCache();
    const invalidated = vi.spyOn(qc, "invalidateQueries");
    const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={qc}>{children}</QueryClientProvider>;
    const { result } = renderHook(() => (which === "delete" ? useDeleteSite() : useSetSiteFavorite()), { wrapper });
    expect(result.current).toMatchObject({ isPending: false, isError: false, error: null });
    act(() => (result.current.mutate as (v: unknown) => void)(which === "delete" ? "s1" : { id: "s1", isFavorite: true }));
    expect(result.current.isPending).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(1500));
    expect(result.current.isPending).toBe(false);
    if (succeeds) {
      expect(invoke).toHaveBeenCalledWith("set_site_favorite", { id: "s1", favorite: true });
      expect(invalidated.mock.calls.map((c) => c[0]?.queryKey)).toEqual([keys.sites, keys.overview]);
    } else {
      expect(invoke).toHaveBeenCalledTimes(2);
      expect(invoke).toHaveBeenCalledWith("delete_site", { id: "s1" });
      expect(result.current).toMatchObject({ isError: true, error: { kind: "database", message: "Locked." } });
      expect(invalidated).not.toHaveBeenCalled();
    }
    delete window.__glimmerdash;
  });
});

describe("offline web view", () => {
  it("still runs queries and mutations: commands are local", async () => {
    onlineManager.setOnline(false);
    try {
      const qc = createQueryCache();
      await expect(qc.fetchQuery({ queryKey: ["offline"], queryFn: async () => 7 })).resolves.toBe(7);
      const m = qc.getMutationCache().build(qc, { mutationFn: async () => "done" });
      await expect(m.execute(undefined)).resolves.toBe("done");
    } finally {
      onlineManager.setOnline(true);
    }
  });
});
