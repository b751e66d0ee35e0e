import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createUiStore, UI_STORE_KEY } from "../../src/lib/store";
import { RelativeTimeTicker, TICK_MS } from "../../src/lib/ticker";

beforeEach(() => localStorage.clear());

const stored = () => JSON.parse(localStorage.getItem(UI_STORE_KEY) ?? "null");

describe("UiStore loading", () => {
  it.each<[string, string | null, Record<string, unknown>, boolean]>([
    ["nothing stored", null, { searchQuery: "", overviewSort: "today", overviewDensity: "cards" }, false],
    ["version 0 restores", JSON.stringify({ state: { searchQuery: "blog", overviewSort: "name" }, version: 0 }), { searchQuery: "blog", overviewSort: "name", overviewDensity: "cards" }, false],
    ["no version restores", JSON.stringify({ state: { overviewDensity: "rows" } }), { overviewDensity: "rows", overviewSort: "today" }, false],
    ["version 1 restores nothing", JSON.stringify({ state: { searchQuery: "blog" }, version: 1 }), { searchQuery: "" }, true],
    ["not JSON", "{oops", { searchQuery: "", sidebarCollapsed: false }, false],
    [
      "a stored map replaces the default whole",
      JSON.stringify({ state: { siteSectionVisibility: { s1: { chart: false } } }, version: 0 }),
      { siteSectionVisibility: { s1: { chart: false } } },
      false,
    ],
  ])("%s", (_name, text, expected, logsError) => {
    if (text !== null) localStorage.setItem(UI_STORE_KEY, text);
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const store = createUiStore();
    expect(store.getState()).toMatchObject(expected);
    if (logsError) expect(errors).toHaveBeenCalled();
    // Loading writes nothing.
    expect(localStorage.getItem(UI_STORE_KEY)).toBe(text);
    errors.mockRestore();
  });

  it("carries unknown stored fields along and writes {state, version 0} after each action", () => {
    localStorage.setItem(UI_STORE_KEY, JSON.stringify({ state: { futureField: 7 }, version: 0 }));
    const store = createUiStore();
    store.getState().setSearchQuery("  Shop ");
    expect(stored()).toEqual({
      state: {
        futureField: 7,
        sidebarCollapsed: false,
        searchQuery: "  Shop ",
        overviewSort: "today",
        overviewDensity: "cards",
        favoriteReports: [],
        siteSectionVisibility: {},
      },
      version: 0,
    });
  });
});

describe("UiStore actions", () => {
  it("stars reports in order and unstars every occurrence", () => {
    const store = createUiStore();
    const { toggleFavoriteReport } = store.getState();
    toggleFavoriteReport("a");
    toggleFavoriteReport("b");
    expect(store.getState().favoriteReports).toEqual(["a", "b"]);
    toggleFavoriteReport("a");
    expect(store.getState().favoriteReports).toEqual(["b"]);
    toggleFavoriteReport("b");
    toggleFavoriteReport("b");
    expect(store.getState().favoriteReports).toEqual(["b"]);
  });

  it("toggling a section stores all six for that site only", () => {
    const store = createUiStore();
    store.getState().toggleSiteSection("s1", "topCountries");
    store.getState().toggleSiteSection("s1", "chart");
    expect(store.getState().siteSectionVisibility).toEqual({
      s1: { metrics: true, chart: false, topPages: true, topSources: true, topCountries: true, topBrowsers: false },
    });
    expect(stored().state.siteSectionVisibility.s2).toBeUndefined();
  });

  it("works in memory when local storage cannot be reached", () => {
    const spy = vi.spyOn(window, "localStorage", "get").mockImplementation(() => {
      throw new Error("denied");
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const store = createUiStore();
    store.getState().toggleSidebar();
    expect(store.getState().sidebarCollapsed).toBe(true);
    spy.mockRestore();
    warn.mockRestore();
  });
});

describe("RelativeTimeTicker", () => {
  afterEach(() => vi.useRealTimers());
  it("runs one timer for all listeners and stops when the last one leaves", () => {
    vi.useFakeTimers();
    const ticker = new RelativeTimeTicker();
    const a = vi.fn();
    const b = vi.fn();
    const offA = ticker.subscribe(a);
    const offB = ticker.subscribe(b);
    expect(vi.getTimerCount()).toBe(1);
    vi.advanceTimersByTime(TICK_MS);
    expect([a.mock.calls.length, b.mock.calls.length, ticker.tick]).toEqual([1, 1, 1]);
    offA();
    vi.advanceTimersByTime(TICK_MS);
    expect([a.mock.calls.length, b.mock.calls.length, ticker.tick]).toEqual([1, 2, 2]);
    offB();
    expect(ticker.running).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
    // The count is kept, and a new subscriber starts a fresh period.
    const c = vi.fn();
    ticker.subscribe(c);
    vi.advanceTimersByTime(TICK_MS - 1);
    expect(c).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(ticker.tick).toBe(3);
  });

  it("counts on while the document is hidden and draws the labels once when it is shown again", () => {
    vi.useFakeTimers();
    let state: DocumentVisibilityState = "visible";
    const visibility = vi.spyOn(document, "visibilityState", "get").mockImplementation(() => state);
    try {
      const ticker = new RelativeTimeTicker();
      const l = vi.fn();
      const off = ticker.subscribe(l);
      const show = (s: DocumentVisibilityState) => {
        state = s;
        document.dispatchEvent(new Event("visibilitychange"));
      };
      show("hidden");
      vi.advanceTimersByTime(3 * TICK_MS);
      expect([l.mock.calls.length, ticker.tick]).toEqual([0, 3]);
      show("visible");
      expect(l).toHaveBeenCalledTimes(1);
      show("hidden");
      show("visible"); // no tick in between: nothing to draw again
      expect(l).toHaveBeenCalledTimes(1);
      vi.advanceTimersByTime(TICK_MS);
      expect([l.mock.calls.length, ticker.tick]).toEqual([2, 4]);
      off();
      show("hidden");
      vi.advanceTimersByTime(TICK_MS);
      show("visible");
      expect(l).toHaveBeenCalledTimes(2);
    } finally {
      visibility.mockRestore();
    }
  });
});
