import { createContext, memo, useContext, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { Link } from "../../shell/router";
import { Star, Trash2 } from "../../shell/components/icons";
import type { SiteOverviewRow } from "../../ipc/schemas";
import { useDeleteSite, useSetSiteFavorite } from "../../ipc/queries";
import { displayValue, errorText, providerLabel, updatedLabel } from "../../lib/format";
import { useLivePulse } from "../../lib/pulse";
import { useRelativeTimeTick } from "../../lib/ticker";
import { Badge, Button, Card } from "../../shell/components/ui";
import { ProviderIcon } from "../../shell/components/ProviderIcon";
import { cn } from "../../shell/components/cn";
import { FAVOURITE_HINT } from "../../shell/SidebarSiteItem";
import { isIdle, trendBadge } from "./logic";
import { Sparkline } from "./Sparkline";
import { TrendPill } from "./TrendBadge";

// Pulses with every other live dot on screen; stands still under reduced motion.
function LiveDot() {
  useLivePulse();
  return <span className="live-dot size-1.5 rounded-full bg-primary" aria-hidden="true" />;
}

// The only part of a card that reads the clock: the 30-second tick draws this line again, not
// the whole card (most cards, fresh ones, show no such line at all).
function UpdatedFooter({ lastFetched }: { lastFetched: string | null }) {
  useRelativeTimeTick();
  const footer = updatedLabel(lastFetched);
  return (
    <div className="pointer-events-auto relative z-10 px-4 text-2xs text-muted-foreground" title={footer.title}>
      {footer.label}
    </div>
  );
}

// A grid's first cards slide in together, so the grid carries the one entry animation for all of
// them: two hundred animated cards cost a style pass and a layer each on every frame of it. A card
// that joins a grid already on screen (a search cleared, a site added) slides in on its own.
const GridShown = createContext<{ current: boolean }>({ current: true });

export function CardGrid({ children }: { children: ReactNode }) {
  const shown = useRef(false);
  useLayoutEffect(() => {
    shown.current = true;
  }, []);
  return (
    <GridShown.Provider value={shown}>
      <div className="motion-enter grid grid-cols-[repeat(auto-fill,minmax(min(21rem,100%),1fr))] gap-3">{children}</div>
    </GridShown.Provider>
  );
}

export function siteHref(id: string): string {
  return `/site/${encodeURIComponent(id)}`;
}

// Memoised: a "site-refreshed" patch replaces one row, and only that card should draw again.
export const SiteCard = memo(function SiteCard({ row, showProviderBadge = true }: { row: SiteOverviewRow; showProviderBadge?: boolean }) {
  const { site } = row;
  const favourite = useSetSiteFavorite();
  const remove = useDeleteSite();
  const [confirming, setConfirming] = useState(false);
  const cardRef = useRef<HTMLDivElement>(null);
  // Decided once: a card that was already on screen must not slide in again.
  const [entersAlone] = useState(useContext(GridShown).current);
  const idle = isIdle(row);
  const trend = trendBadge(row.trend, row.visitorsToday);
  const busy = favourite.isPending || remove.isPending;

  useEffect(() => {
    if (!confirming) return;
    const onPointer = (e: PointerEvent) => {
      if (!cardRef.current?.contains(e.target as Node)) setConfirming(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setConfirming(false);
    };
    window.addEventListener("pointerdown", onPointer);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("pointerdown", onPointer);
      window.removeEventListener("keydown", onKey);
    };
  }, [confirming]);

  const showsAge = row.isStale || row.lastFetched === null;
  const label = providerLabel(site.provider) ?? site.provider;
  const online = row.visitorsOnline;

  return (
    <Card
      ref={cardRef}
      data-testid="site-card"
      data-site-id={site.id}
      className={(entersAlone ? "site-card motion-enter" : "site-card") + " group relative gap-3 py-3 transition-colors duration-[var(--motion-fast)] hover:border-ring/60 hover:bg-accent/40 active:bg-accent/60"}
    >
      <Link to={siteHref(site.id)} className="absolute inset-0 z-0 rounded-lg" data-own-ring="">
        <span className="sr-only">Open {site.name}</span>
      </Link>
      <div className="pointer-events-none relative z-10 flex items-start gap-2 px-4">
        <div className="min-w-0 flex-1">
          <div className={cn("truncate text-sm font-medium", idle && "text-muted-foreground")}>{site.name}</div>
          {site.domain !== site.name && <div className="truncate text-xs text-muted-foreground">{site.domain}</div>}
        </div>
        <div className="pointer-events-auto flex shrink-0 items-center gap-1">
          {confirming ? (
            <>
              <span className="text-xs">Remove this site?</span>
              <Button
                variant="destructive"
                size="sm"
                className="h-6 px-2"
                disabled={remove.isPending}
                onClick={() => remove.mutate(site.id)}
              >
                {remove.isPending ? "Removing…" : "Remove"}
              </Button>
              <Button variant="ghost" size="sm" className="h-6 px-2" disabled={remove.isPending} onClick={() => setConfirming(false)}>
                Cancel
              </Button>
            </>
          ) : (
            <>
              {row.isStale && row.lastFetched && (
                <Badge variant="warning" size="sm">
                  Stale
                </Badge>
              )}
              {showProviderBadge && (
                <Badge variant="outline" size="sm">
                  <ProviderIcon provider={site.provider} className="size-3" />
                  {label}
                </Badge>
              )}
              <Button
                variant="ghost"
                size="icon"
                className="size-6 text-muted-foreground opacity-0 transition-opacity duration-[var(--motion-fast)] group-hover:opacity-100 focus-visible:opacity-100"
                aria-pressed={site.isFavorite}
                aria-label={site.isFavorite ? `Remove ${site.name} from favourites` : `Favourite ${site.name}`}
                title={site.isFavorite ? "Remove from favourites" : FAVOURITE_HINT}
                disabled={busy}
                onClick={() => favourite.mutate({ id: site.id, isFavorite: !site.isFavorite })}
              >
                <Star className={cn("size-3.5", site.isFavorite && "fill-current")} />
              </Button>
              <Button
                variant="ghost"
                size="icon"
                className="size-6 text-muted-foreground opacity-0 transition-opacity duration-[var(--motion-fast)] group-hover:opacity-100 focus-visible:opacity-100 hover:text-destructive"
                aria-label={`Remove ${site.name}`}
                title="Remove site"
                disabled={busy}
                onClick={() => setConfirming(true)}
              >
                <Trash2 className="size-3.5" />
              </Button>
            </>
          )}
        </div>
      </div>
      {remove.isError && (
        <p role="alert" className="pointer-events-auto relative z-10 px-4 text-xs text-destructive">
          {errorText(remove.error, "Could not remove this site. Try again.")}
        </p>
      )}
      <div className="pointer-events-none relative z-10 flex items-end gap-3 px-4">
        <div className="min-w-0 flex-1">
          <dl className="grid grid-cols-3 gap-2">
            <div>
              <dt className="text-2xs text-muted-foreground">Online</dt>
              <dd
                className={cn(
                  "flex items-center gap-1.5 text-xl font-semibold tabular-nums",
                  (online === null || idle) && "text-muted-foreground",
                  idle && "font-normal",
                )}
                title={online === null ? "Online count unavailable" : undefined}
              >
                {displayValue(online)}
                {typeof online === "number" && online > 0 && <LiveDot />}
              </dd>
            </div>
            <div>
              <dt className="text-2xs text-muted-foreground">Today</dt>
              <dd className={cn("text-sm font-medium text-muted-foreground tabular-nums", idle && "font-normal")}>
                {displayValue(row.visitorsToday)}
              </dd>
            </div>
            <div>
              <dt className="text-2xs text-muted-foreground">Yesterday</dt>
              <dd className={cn("text-sm font-medium text-muted-foreground tabular-nums", idle && "font-normal")}>
                {displayValue(row.visitorsYesterday)}
              </dd>
            </div>
          </dl>
          <div className="pointer-events-auto mt-1.5 flex h-5 items-center gap-1.5 text-2xs" title={trend.title} data-testid="trend-line">
            {trend.shown && (
              <>
                <TrendPill trend={trend} />
                <span className="truncate text-muted-foreground">{trend.baseline}</span>
              </>
            )}
          </div>
        </div>
        <Sparkline data={row.sparkline} width={96} height={40} className={idle ? "text-muted-foreground" : "text-primary"} />
      </div>
      {showsAge && <UpdatedFooter lastFetched={row.lastFetched} />}
    </Card>
  );
});

export const SiteRow = memo(function SiteRow({ row, showProviderIcon = true }: { row: SiteOverviewRow; showProviderIcon?: boolean }) {
  const { site } = row;
  const trend = trendBadge(row.trend, row.visitorsToday);
  return (
    <Link
      to={siteHref(site.id)}
      data-testid="site-row"
      data-own-ring=""
      className="flex h-8 items-center gap-2 px-3 text-sm outline-none hover:bg-accent/40 focus-visible:bg-accent/40 focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-inset"
    >
      {showProviderIcon && <ProviderIcon provider={site.provider} className="size-3.5 shrink-0 text-muted-foreground" />}
      {site.isFavorite && <Star className="size-3 shrink-0 fill-current text-muted-foreground" aria-label="Favourite" />}
      <span className="min-w-0 flex-1 truncate" title={site.domain}>
        {site.name}
      </span>
      <span
        className={cn("w-14 text-right tabular-nums", row.visitorsOnline === null && "text-muted-foreground")}
        title={row.visitorsOnline === null ? "Online count unavailable" : "Visitors online now"}
      >
        {displayValue(row.visitorsOnline)}
      </span>
      <span
        className={cn("w-16 text-right tabular-nums", row.visitorsToday === null && "text-muted-foreground")}
        title={row.visitorsToday === null ? "Today's count unavailable" : "Visitors today"}
      >
        {displayValue(row.visitorsToday)}
      </span>
      <span className="w-28 text-right" title={trend.title}>
        {trend.shown && <TrendPill trend={trend} />}
      </span>
      <span className="flex w-24 justify-end">
        <Sparkline data={row.sparkline} width={96} height={28} className="text-primary" />
      </span>
    </Link>
  );
});
