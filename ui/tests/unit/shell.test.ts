import { describe, expect, it } from "vitest";
import { menuPosition, onlineText } from "../../src/shell/SidebarSiteItem";
import { filterSites, groupByProvider } from "../../src/shell/SitesSidebar";
import type { AnalyticsSite } from "../../src/ipc/schemas";

describe("action menu placement", () => {
  it.each([
    [990, 300, 1000, 800, { left: 800, top: 300 }],
    [2, 2, 1000, 800, { left: 8, top: 8 }],
    [500, 790, 1000, 800, { left: 500, top: 650 }],
  ])("pointer %s,%s in %sx%s", (x, y, w, h, at) => expect(menuPosition(x, y, w, h)).toEqual(at));
});

describe("online text", () => {
  it.each<[number | null | undefined, string]>([
    [undefined, "Visitors online unknown"],
    [null, "Visitors online unknown"],
    [0, "0 visitors online"],
    [1, "1 visitor online"],
    [1500, `${(1500).toLocaleString()} visitors online`],
  ])("%s", (n, text) => expect(onlineText(n)).toBe(text));
});

describe("sidebar filtering and groups", () => {
  const site = (id: string, name: string, provider: AnalyticsSite["provider"], isFavorite = false): AnalyticsSite => ({
    id,
    provider,
    providerSiteId: id,
    name,
    domain: `${id}.example`,
    credentials: "c",
    isFavorite,
    lastFetched: null,
  });
  const sites = [site("a", "Umami Fav", "umami", true), site("b", "Blog", "clicky"), site("c", "Blog Two", "umami")];
  it("matches trimmed, lower-cased names and domains", () => {
    expect(filterSites(sites, "  BLOG ").map((s) => s.id)).toEqual(["b", "c"]);
    expect(filterSites(sites, "a.exam").map((s) => s.id)).toEqual(["a"]);
  });
  it("orders groups by the first appearance of their provider", () => {
    expect(groupByProvider(sites, (s) => s.provider).map((g) => [g.provider, g.items.map((s) => s.id)])).toEqual([
      ["umami", ["a", "c"]],
      ["clicky", ["b"]],
    ]);
  });
});
