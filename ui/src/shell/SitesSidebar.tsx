import { useId, useMemo } from "react";
import { Link, useLocation } from "./router";
import { Star } from "./components/icons";
import { useOverview, useSites } from "../ipc/queries";
import type { AnalyticsSite, Provider } from "../ipc/schemas";
import { useUiStore } from "../lib/store";
import { providerLabel } from "../lib/format";
import { Badge, Button, Input, Skeleton } from "./components/ui";
import { ProviderIcon } from "./components/ProviderIcon";
import { isSitePage, SidebarSiteItem } from "./SidebarSiteItem";

export function filterSites(sites: AnalyticsSite[], query: string): AnalyticsSite[] {
  const needle = query.trim().toLowerCase();
  if (!needle) return sites;
  return sites.filter((s) => s.name.toLowerCase().includes(needle) || s.domain.toLowerCase().includes(needle));
}

export function groupByProvider<T>(items: T[], providerOf: (item: T) => Provider): { provider: Provider; items: T[] }[] {
  const groups = new Map<Provider, T[]>();
  for (const item of items) {
    const p = providerOf(item);
    const list = groups.get(p);
    if (list) list.push(item);
    else groups.set(p, [item]);
  }
  return [...groups].map(([provider, list]) => ({ provider, items: list }));
}

// Group labels, not headings: the sidebar comes before the page in the document, and the page's
// own heading should be the first one.
const GROUP_LABEL = "flex items-center gap-1.5 px-2 pb-1 text-xs font-medium text-muted-foreground";

export function SitesSidebar() {
  const sites = useSites();
  const overview = useOverview();
  const searchQuery = useUiStore((s) => s.searchQuery);
  const setSearchQuery = useUiStore((s) => s.setSearchQuery);
  const { pathname } = useLocation();

  const online = useMemo(() => {
    const map = new Map<string, number | null>();
    for (const row of overview.data ?? []) map.set(row.site.id, row.visitorsOnline);
    return map;
  }, [overview.data]);

  const filtered = useMemo(() => filterSites(sites.data ?? [], searchQuery), [sites.data, searchQuery]);
  const favourites = filtered.filter((s) => s.isFavorite);
  const groups = groupByProvider(filtered, (s) => s.provider);
  const favouritesId = useId();

  return (
    <nav aria-label="Sites" className="flex h-full w-56 max-w-[80vw] flex-col gap-3 overflow-y-auto border-r border-border p-2">
      <Input
        id="site-search"
        // Kept at its height however many sites the column holds.
        className="h-8 shrink-0"
        placeholder="Search sites…"
        aria-label="Search sites by name or domain"
        value={searchQuery}
        onChange={(e) => setSearchQuery(e.target.value)}
      />
      {sites.isPending && (
        <div className="flex flex-col gap-2" aria-hidden="true">
          <Skeleton className="h-4 w-full" />
          <Skeleton className="h-4 w-full" />
          <Skeleton className="h-4 w-3/4" />
        </div>
      )}
      {sites.data && sites.data.length === 0 && (
        <p className="text-xs text-muted-foreground">
          No sites yet.{" "}
          <Link to="/onboarding" className="text-primary hover:underline">
            Connect an account
          </Link>{" "}
          to see your traffic here.
        </p>
      )}
      {sites.data && sites.data.length > 0 && filtered.length === 0 && (
        <div className="flex flex-col items-start gap-2">
          <p className="text-xs text-muted-foreground">No sites match “{searchQuery}”.</p>
          <Button variant="outline" size="sm" onClick={() => setSearchQuery("")}>
            Clear search
          </Button>
        </div>
      )}
      {favourites.length > 0 && (
        <div role="group" aria-labelledby={favouritesId} className="flex flex-col gap-0.5">
          <div id={favouritesId} className={GROUP_LABEL}>
            <Star className="size-3" aria-hidden="true" />
            Favourites
          </div>
          {favourites.map((site) => (
            <SidebarSiteItem key={site.id} site={site} visitorsOnline={online.get(site.id)} current={isSitePage(pathname, site.id)} />
          ))}
        </div>
      )}
      {groups.map((g) => (
        <SidebarProviderGroup key={g.provider} provider={g.provider} sites={g.items} online={online} pathname={pathname} />
      ))}
    </nav>
  );
}

export function SidebarProviderGroup({
  provider,
  sites,
  online,
  pathname,
}: {
  provider: Provider;
  sites: AnalyticsSite[];
  online: Map<string, number | null>;
  pathname: string;
}) {
  const labelId = useId();
  if (sites.length === 0) return null;
  return (
    <div role="group" aria-labelledby={labelId} className="flex flex-col gap-0.5" data-testid={`sidebar-group-${provider}`}>
      <div id={labelId} className={GROUP_LABEL}>
        <ProviderIcon provider={provider} className="size-3.5" />
        {providerLabel(provider)}
        <Badge variant="outline" size="sm" className="h-4">
          {sites.length}
        </Badge>
      </div>
      {sites.map((site) => (
        <SidebarSiteItem key={site.id} site={site} visitorsOnline={online.get(site.id)} current={isSitePage(pathname, site.id)} />
      ))}
    </div>
  );
}
