import { useEffect, useRef, useState } from "react";
import { Link } from "../../shell/router";
import { ChevronsUpDown, LayoutGrid, List, Loader2, Plus, RefreshCw } from "../../shell/components/icons";
import { useLiveOverview, useOverview } from "../../ipc/queries";
import type { RefreshSummary } from "../../ipc/schemas";
import { errorText, formatNumber, providerLabel, updatedLabel } from "../../lib/format";
import { useUiStore, type OverviewDensity, type OverviewSort } from "../../lib/store";
import { useRelativeTimeTick } from "../../lib/ticker";
import { Button, buttonVariants, Input, Logo, Skeleton, Tabs, TabsList, TabsTrigger } from "../../shell/components/ui";
import { ProviderIcon } from "../../shell/components/ProviderIcon";
import { RetryAlert } from "../../shell/components/RetryAlert";
import { cn } from "../../shell/components/cn";
import { groupByProvider } from "../../shell/SitesSidebar";
import { matchesSearch, oldestUpdate, sortRows, totalsOf } from "./logic";
import { CardGrid, SiteCard, SiteRow } from "./SiteCard";

const RESULT_SHOWN_MS = 6_000;

function isEditable(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || (el as HTMLElement).isContentEditable;
}

export function OverviewPage() {
  useRelativeTimeTick();
  const overview = useOverview();
  const refresh = useLiveOverview();
  const searchQuery = useUiStore((s) => s.searchQuery);
  const setSearchQuery = useUiStore((s) => s.setSearchQuery);
  const sort = useUiStore((s) => s.overviewSort);
  const setSort = useUiStore((s) => s.setOverviewSort);
  const density = useUiStore((s) => s.overviewDensity);
  const setDensity = useUiStore((s) => s.setOverviewDensity);
  const sidebarCollapsed = useUiStore((s) => s.sidebarCollapsed);
  const [result, setResult] = useState<RefreshSummary | null>(null);
  const resultTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const list = overview.data;
  const hasSites = !!list && list.length > 0;

  const startRefresh = () => {
    if (resultTimer.current) clearTimeout(resultTimer.current);
    setResult(null);
    refresh.mutate(undefined, {
      onSuccess: (summary) => {
        setResult(summary);
        if (summary.failed === 0) resultTimer.current = setTimeout(() => setResult(null), RESULT_SHOWN_MS);
      },
    });
  };
  useEffect(() => () => {
    if (resultTimer.current) clearTimeout(resultTimer.current);
  }, []);

  // Shortcuts act on the whole window while this page is shown.
  const state = useRef({ hasSites, refreshing: refresh.isPending, startRefresh });
  state.current = { hasSites, refreshing: refresh.isPending, startRefresh };
  useEffect(() => {
    const focusSearch = () => {
      const el = (document.getElementById("overview-site-search") ?? document.getElementById("site-search")) as HTMLInputElement | null;
      if (el) {
        el.focus();
        el.select();
      }
    };
    const onKey = (e: KeyboardEvent) => {
      const command = e.ctrlKey || e.metaKey;
      const key = e.key.toLowerCase();
      if (command && !e.altKey && !e.shiftKey && key === "f") {
        e.preventDefault();
        focusSearch();
        return;
      }
      if (command && !e.altKey && !e.shiftKey && key === "r") {
        e.preventDefault();
        if (state.current.hasSites && !state.current.refreshing) state.current.startRefresh();
        return;
      }
      const active = document.activeElement;
      if (e.key === "Escape" && active && (active.id === "overview-site-search" || active.id === "site-search")) {
        useUiStore.getState().setSearchQuery("");
        return;
      }
      if (e.key === "/" && !command && !e.altKey && !isEditable(active)) {
        e.preventDefault();
        focusSearch();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const matching = (list ?? []).filter((r) => matchesSearch(r, searchQuery));
  const groups = groupByProvider(matching, (r) => r.site.provider);
  const severalServices = new Set((list ?? []).map((r) => r.site.provider)).size > 1;
  const totals = totalsOf(matching);
  const oldest = updatedLabel(oldestUpdate(list ?? []));

  return (
    <div className="flex flex-col gap-4 p-4">
      <div className="flex flex-wrap items-center gap-2">
        <h1 className="mr-auto text-lg font-semibold">Sites</h1>
        {sidebarCollapsed && hasSites && (
          <Input
            id="overview-site-search"
            type="search"
            className="w-44"
            placeholder="Search sites…"
            aria-label="Search sites by name or domain"
            value={searchQuery}
            onChange={(e) => setSearchQuery(e.target.value)}
          />
        )}
        {hasSites && (
          <>
            <div className="relative">
              <select
                id="overview-sort"
                aria-label="Sort sites"
                title="Sort sites within each provider"
                value={sort}
                onChange={(e) => setSort(e.target.value as OverviewSort)}
                className="h-7 appearance-none rounded-md border border-input bg-background pr-7 pl-2 text-xs"
              >
                <option value="name">Sort: Name</option>
                <option value="online">Sort: Online</option>
                <option value="today">Sort: Today</option>
                <option value="favorites">Sort: Favourites first</option>
              </select>
              <ChevronsUpDown className="pointer-events-none absolute top-1/2 right-2 size-3 -translate-y-1/2 text-muted-foreground" aria-hidden="true" />
            </div>
            <Tabs value={density} onValueChange={(v) => setDensity(v as OverviewDensity)}>
              <TabsList aria-label="Site display density" className="h-7">
                <TabsTrigger value="cards" className="px-2">
                  <LayoutGrid className="size-3.5" aria-hidden="true" />
                  <span className="sr-only">Cards</span>
                </TabsTrigger>
                <TabsTrigger value="rows" className="px-2">
                  <List className="size-3.5" aria-hidden="true" />
                  <span className="sr-only">Compact rows</span>
                </TabsTrigger>
              </TabsList>
            </Tabs>
            <Button variant="ghost" size="sm" title="Refresh all sites (Cmd/Ctrl+R)" disabled={refresh.isPending} onClick={startRefresh}>
              {refresh.isPending ? (
                <Loader2 className="size-3.5 motion-safe:animate-spin" aria-hidden="true" />
              ) : (
                <RefreshCw className="size-3.5" aria-hidden="true" />
              )}
              {refresh.isPending ? "Refreshing" : "Refresh"}
            </Button>
          </>
        )}
        <Link to="/onboarding" className={buttonVariants({ variant: "outline", size: "sm" })}>
          <Plus className="size-3.5" aria-hidden="true" />
          Add site
        </Link>
      </div>

      {refresh.isError && (
        <RetryAlert onRetry={startRefresh}>{errorText(refresh.error, "Could not refresh your sites. Try again.")}</RetryAlert>
      )}

      {overview.isPending && (
        <div className="grid grid-cols-[repeat(auto-fill,minmax(21rem,1fr))] gap-3" aria-hidden="true">
          {Array.from({ length: 6 }, (_, i) => (
            <Skeleton key={i} className="h-28" />
          ))}
        </div>
      )}

      {overview.isError && (
        <div role="alert" className="flex items-center gap-3 rounded-md border border-destructive/40 px-3 py-2 text-sm text-destructive">
          <span className="flex-1">{errorText(overview.error, "Could not load your sites. Try again.")}</span>
          <Button variant="outline" size="sm" onClick={() => void overview.refetch()}>
            Retry
          </Button>
        </div>
      )}

      {list && list.length === 0 && !overview.isError && (
        <div className="flex flex-col items-center gap-4 rounded-lg border border-dashed border-border px-6 py-12 text-center">
          <Logo size={48} />
          <p className="max-w-md text-sm text-muted-foreground">
            Connect your analytics account and every site it can see lands here — visitors online, today against yesterday, and the week's shape.
          </p>
          <Link to="/onboarding" className={buttonVariants({ size: "sm" })}>
            Connect an account
          </Link>
        </div>
      )}

      {hasSites && matching.length === 0 && (
        <div className="flex flex-col items-center gap-3 rounded-lg border border-dashed border-border px-6 py-10 text-center">
          <p className="text-sm text-muted-foreground">No sites match “{searchQuery}”.</p>
          <Button variant="outline" size="sm" onClick={() => setSearchQuery("")}>
            Clear search
          </Button>
        </div>
      )}

      {matching.length > 0 && (
        <div className="-mt-2 flex flex-wrap items-center gap-x-3 text-xs text-muted-foreground" data-testid="overview-summary">
          <span className="mr-auto tabular-nums">
            {formatNumber(totals.sites)} {totals.sites === 1 ? "site" : "sites"} · {totals.online === null ? "—" : formatNumber(totals.online)} online ·{" "}
            {totals.today === null ? "—" : formatNumber(totals.today)} today
            {totals.notReporting > 0 && (
              <span title="These sites are missing at least one count, so they are left out of the totals rather than counted as zero.">
                {" "}
                · {totals.notReporting} not reporting
              </span>
            )}
          </span>
          <span role="status" aria-live="polite" data-testid="refresh-result">
            {result && (
              <span className={cn("motion-fade-in", result.failed > 0 ? "text-warning" : "text-muted-foreground")}>
                {result.failed > 0
                  ? `${result.refreshed} of ${result.total} updated, ${result.failed} failed`
                  : `${result.refreshed} of ${result.total} updated`}
              </span>
            )}
          </span>
          <span title={oldest.title} data-testid="overview-updated">
            {oldest.label}
          </span>
        </div>
      )}

      {groups.map((g) => {
        const rows = sortRows(g.items, sort);
        return (
          <section key={g.provider} className="flex flex-col gap-2" data-testid={`overview-group-${g.provider}`}>
            {severalServices && (
              <h2 className="flex items-center gap-1.5 text-xs font-medium tracking-wide text-muted-foreground uppercase">
                <ProviderIcon provider={g.provider} className="size-3.5" />
                {providerLabel(g.provider)}
              </h2>
            )}
            {density === "rows" ? (
              <div>
                <div className="flex items-center gap-2 px-3 pb-1 text-2xs text-muted-foreground" aria-hidden="true">
                  <span className="flex-1">Site</span>
                  <span className="w-14 text-right">Online</span>
                  <span className="w-16 text-right">Today</span>
                  <span className="w-28 text-right">Trend</span>
                  <span className="w-24 text-right">7 days</span>
                </div>
                <div className="divide-y divide-border overflow-hidden rounded-lg border border-border">
                  {rows.map((r) => (
                    <SiteRow key={r.site.id} row={r} showProviderIcon={severalServices} />
                  ))}
                </div>
              </div>
            ) : (
              <CardGrid>
                {rows.map((r) => (
                  <SiteCard key={r.site.id} row={r} showProviderBadge={severalServices} />
                ))}
              </CardGrid>
            )}
          </section>
        );
      })}
    </div>
  );
}
