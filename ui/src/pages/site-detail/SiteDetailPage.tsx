import { useState } from "react";
import { Link, useParams } from "../../shell/router";
import { ArrowLeft, ExternalLink, Loader2, RefreshCw, Table } from "../../shell/components/icons";
import { openInProvider } from "../../ipc/client";
import { useSettings, useSites, useSnapshot } from "../../ipc/queries";
import type { AnalyticsSnapshot } from "../../ipc/schemas";
import { errorText, providerLabel, updatedLabel } from "../../lib/format";
import { useUiStore } from "../../lib/store";
import { useRelativeTimeTick } from "../../lib/ticker";
import { effectiveVisibility, sectionsOfLayout, SITE_SECTIONS, type SectionId } from "../../lib/sections";
import { Button, buttonVariants, Card, CardContent, CardHeader, CardTitle, Separator } from "../../shell/components/ui";
import { ProviderIcon } from "../../shell/components/ProviderIcon";
import { RetryAlert } from "../../shell/components/RetryAlert";
import { cn } from "../../shell/components/cn";
import { OPEN_FAILED_TEXT } from "../../shell/SidebarSiteItem";
import { DateRangePicker } from "./DateRangePicker";
import { isMultiDay, isSnapshotStale } from "./logic";
import { MetricCards, TopListCard, VisitorsChart } from "./sections";

const LIST_TITLES = {
  topPages: "Top pages",
  topSources: "Top sources",
  topCountries: "Top countries",
  topBrowsers: "Top browsers",
} as const;

function renderSection(id: SectionId, snapshot: AnalyticsSnapshot | undefined, isLoading: boolean, range: string) {
  if (id === "metrics") return <MetricCards metrics={snapshot?.metrics} isLoading={isLoading} />;
  if (id === "chart") {
    if (!isMultiDay(range)) {
      return (
        <div className="flex h-20 items-center justify-center rounded-lg border border-dashed border-border text-sm text-muted-foreground">
          The visitors chart is available for multi-day ranges.
        </div>
      );
    }
    return <VisitorsChart data={snapshot?.visitorsTimeseries} isLoading={isLoading} />;
  }
  return <TopListCard title={LIST_TITLES[id]} items={snapshot?.[id]} isLoading={isLoading} />;
}

export function SiteDetailPage() {
  useRelativeTimeTick();
  const { id = "" } = useParams();
  const sites = useSites();
  const settings = useSettings();
  const [range, setRange] = useState("7d");
  const [openError, setOpenError] = useState<string | null>(null);
  const stored = useUiStore((s) => s.siteSectionVisibility[id]);
  const toggleSection = useUiStore((s) => s.toggleSiteSection);
  const site = sites.data?.find((s) => s.id === id);
  const snapshot = useSnapshot(site ? id : "", range);

  if (!site) {
    if (sites.isPending) {
      return (
        <div role="status" aria-live="polite" className="flex h-full items-center justify-center gap-2 text-sm text-muted-foreground">
          <Loader2 className="size-4 motion-safe:animate-spin" aria-hidden="true" />
          Loading site…
        </div>
      );
    }
    return (
      <div className="flex h-full items-center justify-center p-6">
        <Card className="w-full max-w-sm">
          <CardHeader>
            <CardTitle>Site not found</CardTitle>
          </CardHeader>
          <CardContent className="flex flex-col items-start gap-3">
            <p className="text-sm text-muted-foreground">This site may have been removed or is no longer available.</p>
            <Link to="/" className={buttonVariants({ variant: "outline", size: "sm" })}>
              <ArrowLeft aria-hidden="true" />
              Back to sites
            </Link>
          </CardContent>
        </Card>
      </div>
    );
  }

  const visible = effectiveVisibility(stored);
  const data = snapshot.data;
  const isLoading = snapshot.status === "pending";
  const interval = settings.data?.refreshIntervalSecs ?? 300;
  const stale = isSnapshotStale(data?.fetchedAt, interval);
  const updated = updatedLabel(data?.fetchedAt);
  const label = providerLabel(site.provider) ?? site.provider;
  const failure = errorText(snapshot.error, "Check your connection and try again.");

  const openIn = async () => {
    setOpenError(null);
    try {
      await openInProvider(site.id);
    } catch (e) {
      setOpenError(errorText(e, OPEN_FAILED_TEXT));
    }
  };

  return (
    <div className="flex flex-col gap-4 p-4">
      <div className="flex flex-wrap items-start gap-3">
        <div className="mr-auto min-w-0">
          <h1 className="truncate text-lg font-semibold">{site.name}</h1>
          <p className="truncate text-xs text-muted-foreground">{site.domain}</p>
        </div>
        <div className="flex flex-wrap items-start justify-end gap-2">
          <DateRangePicker value={range} onChange={setRange} />
          <Button
            variant="ghost"
            size="sm"
            title="Refresh this site's data"
            disabled={snapshot.isFetching}
            onClick={() => void snapshot.refetch()}
          >
            {snapshot.isFetching ? (
              <Loader2 className="size-3.5 motion-safe:animate-spin" aria-hidden="true" />
            ) : (
              <RefreshCw className="size-3.5" aria-hidden="true" />
            )}
            Refresh
          </Button>
          {site.provider === "clicky" && (
            <Link to={`/site/${encodeURIComponent(site.id)}/reports`} className={buttonVariants({ variant: "outline", size: "sm" })}>
              <Table aria-hidden="true" />
              Reports
            </Link>
          )}
          <Button variant="outline" size="sm" onClick={() => void openIn()}>
            <ProviderIcon provider={site.provider} />
            Open in {label}
            <ExternalLink aria-hidden="true" />
          </Button>
        </div>
      </div>
      {openError && (
        <div role="alert" className="rounded-md border border-destructive/40 px-3 py-2 text-sm text-destructive">
          {openError}
        </div>
      )}

      <fieldset className="flex flex-wrap gap-1.5">
        <legend className="sr-only">Show sections</legend>
        {SITE_SECTIONS.map((s) => (
          <button
            key={s.id}
            type="button"
            aria-pressed={visible[s.id]}
            onClick={() => toggleSection(site.id, s.id)}
            className={cn(
              "h-6 cursor-pointer rounded-md border px-2 text-xs font-medium transition-colors duration-[var(--motion-fast)]",
              visible[s.id] ? "border-primary bg-primary text-primary-foreground" : "border-border text-muted-foreground hover:bg-accent",
            )}
          >
            {s.label}
          </button>
        ))}
      </fieldset>

      {data && (
        <div role="status" aria-live="polite" className="-mt-1 flex flex-wrap items-center gap-3 text-xs text-muted-foreground">
          {stale && <span className="font-medium text-warning">Stale</span>}
          <span title={updated.title}>{updated.label}</span>
          {snapshot.isFetching && (
            <span className="flex items-center gap-1">
              <Loader2 className="size-3 motion-safe:animate-spin" aria-hidden="true" />
              Refreshing data
            </span>
          )}
        </div>
      )}

      {snapshot.isError && (
        <RetryAlert onRetry={() => void snapshot.refetch()}>
          {data ? `Could not refresh this site's data. Showing saved data: ${failure}` : `Could not load this site's data: ${failure}`}
        </RetryAlert>
      )}

      {sectionsOfLayout("full")
        .filter((s) => visible[s.id])
        .map((s) => (
          <section key={s.id} data-section={s.id}>
            {renderSection(s.id, data, isLoading, range)}
          </section>
        ))}
      <Separator />
      <div className="grid grid-cols-1 gap-3 lg:grid-cols-2">
        {sectionsOfLayout("grid")
          .filter((s) => visible[s.id])
          .map((s) => (
            <section key={s.id} data-section={s.id}>
              {renderSection(s.id, data, isLoading, range)}
            </section>
          ))}
      </div>
    </div>
  );
}
