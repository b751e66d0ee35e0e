import { useEffect, useMemo, useState } from "react";
import { Link, useNavigate, useParams } from "../../shell/router";
import { ArrowLeft, Download, Loader2 } from "../../shell/components/icons";
import { useExportReportCsv, useReportCatalog, useReportPage, useSites } from "../../ipc/queries";
import type { ActionRow, RankedRow, ReportRows, VisitorRow } from "../../ipc/schemas";
import { errorText, formatNumber, providerLabel, updatedLabel } from "../../lib/format";
import { useRelativeTimeTick } from "../../lib/ticker";
import { Button, Separator, Skeleton } from "../../shell/components/ui";
import { DateRangePicker } from "../site-detail/DateRangePicker";
import { DataTable } from "./DataTable";
import { actionColumns, rankedColumnsFor, visitorColumns } from "./columns";
import { ReportNavigator } from "./ReportNavigator";

export const DEFAULT_REPORT_ID = "visitors";
export const EXPORT_ROW_CAP = 5000;

function BackToSiteLink({ siteId }: { siteId: string }) {
  return (
    <Link to={`/site/${encodeURIComponent(siteId)}`} className="inline-flex items-center gap-1 text-xs text-muted-foreground hover:text-foreground">
      <ArrowLeft className="size-3.5" aria-hidden="true" />
      Back to site
    </Link>
  );
}

function ReportRowsTable({ rows }: { rows: ReportRows }) {
  if (rows.kind === "ranked") {
    return <RankedTable rows={rows.rows} />;
  }
  // One table for both list kinds, so the filter and sort carry over between them.
  return <ListTable key="list" rows={rows} />;
}

function RankedTable({ rows }: { rows: RankedRow[] }) {
  const columns = useMemo(() => rankedColumnsFor(rows), [rows]);
  return (
    <DataTable
      key="ranked"
      columns={columns}
      rows={rows}
      defaultSortKey="value"
      emptyLabel="Nothing to show for this date range."
      filterPlaceholder="Filter by title or URL…"
    />
  );
}

function ListTable({ rows }: { rows: Exclude<ReportRows, { kind: "ranked" }> }) {
  if (rows.kind === "visitors") {
    return (
      <DataTable<VisitorRow>
        columns={visitorColumns}
        rows={rows.rows}
        defaultSortKey="time"
        emptyLabel="No visits in this date range."
        filterPlaceholder="Filter visits…"
        filterScopeNote="Searches this page only"
      />
    );
  }
  return (
    <DataTable<ActionRow>
      columns={actionColumns}
      rows={rows.rows}
      defaultSortKey="time"
      emptyLabel="No actions in this date range."
      filterPlaceholder="Filter actions…"
      filterScopeNote="Searches this page only"
    />
  );
}

export function ReportsPage() {
  useRelativeTimeTick();
  const { id = "", reportId } = useParams();
  const navigate = useNavigate();
  const sites = useSites();
  const catalog = useReportCatalog();
  const [range, setRange] = useState("today");
  const [page, setPage] = useState(1);
  const exporter = useExportReportCsv();
  const site = sites.data?.find((s) => s.id === id);
  const report = catalog.data?.find((r) => r.id === reportId);
  const notClicky = !!site && site.provider !== "clicky";
  const answer = useReportPage(notClicky ? undefined : id, report?.id, range, page);

  useEffect(() => {
    if (notClicky || reportId !== undefined || !catalog.data || catalog.data.length === 0) return;
    const target = catalog.data.find((r) => r.id === DEFAULT_REPORT_ID) ?? catalog.data[0];
    void navigate(`/site/${encodeURIComponent(id)}/reports/${encodeURIComponent(target.id)}`, { replace: true });
  }, [notClicky, reportId, catalog.data, id, navigate]);

  if (notClicky) {
    const label = providerLabel(site.provider) ?? site.provider;
    return (
      <div className="flex flex-col gap-3 p-4">
        <BackToSiteLink siteId={id} />
        <div role="alert" className="rounded-lg border border-border p-4 text-sm">
          <p className="font-medium">Reports are available for Clicky sites only.</p>
          <p className="mt-1 text-muted-foreground">
            {site.name} is a {label} site. Use “Open in {label}” on its page to reach its own reporting.
          </p>
        </div>
      </div>
    );
  }

  const data = answer.data;
  const loading = answer.isFetching;
  const updated = updatedLabel(data?.fetchedAt);
  const rowCount = data ? data.rows.rows.length : 0;

  return (
    <div className="flex h-full flex-col gap-3 p-4">
      <div className="flex flex-wrap items-start gap-3">
        <div className="mr-auto flex min-w-0 flex-col gap-1">
          <BackToSiteLink siteId={id} />
          <h1 className="truncate text-xl font-semibold">
            {report?.label ?? "Reports"}
            {site && <span className="text-muted-foreground"> · {site.name}</span>}
          </h1>
        </div>
        <DateRangePicker
          value={range}
          onChange={(r) => {
            setRange(r);
            setPage(1);
          }}
        />
      </div>
      <Separator />
      <div className="flex min-h-0 flex-1 flex-col gap-4 lg:flex-row">
        <div className="lg:h-full lg:w-60 lg:shrink-0 lg:overflow-y-auto">
          <ReportNavigator
            siteId={id}
            reports={catalog.data ?? []}
            activeId={report?.id}
            isLoading={catalog.isPending}
            onSelect={() => setPage(1)}
          />
        </div>
        <div className="flex min-w-0 flex-1 flex-col gap-3 lg:overflow-y-auto">
          {!report && !catalog.isPending && (
            <div className="rounded-lg border border-dashed border-border p-8 text-center text-sm text-muted-foreground">
              Pick a report from the list to load it.
            </div>
          )}
          {catalog.isPending && (
            <p className="sr-only" role="status" aria-live="polite">
              Loading the report list…
            </p>
          )}
          {report && (
            <>
              <div className="flex items-center gap-3 text-xs text-muted-foreground" role="status" aria-live="polite">
                {data && <span title={updated.title}>{updated.label}</span>}
                {loading && (
                  <span className="flex items-center gap-1">
                    <Loader2 className="size-3 motion-safe:animate-spin" aria-hidden="true" />
                    Loading
                  </span>
                )}
                <Button
                  variant="outline"
                  size="sm"
                  className="ml-auto"
                  title={`Export the whole report for this date range, up to ${formatNumber(EXPORT_ROW_CAP)} rows. The filter box above is not applied.`}
                  disabled={!data || rowCount === 0 || exporter.isPending}
                  onClick={() => exporter.mutate({ siteId: id, reportId: report.id, range })}
                >
                  <Download aria-hidden="true" />
                  {exporter.isPending ? "Exporting…" : "Export CSV"}
                </Button>
              </div>
              {exporter.isPending && <p className="text-xs text-muted-foreground">Fetching the full report from Clicky…</p>}
              {exporter.isSuccess && (
                <p className="rounded-md bg-success/15 px-3 py-2 text-xs text-success" data-testid="export-result">
                  Exported to <span className="font-mono">{exporter.data}</span>
                </p>
              )}
              {exporter.isError && (
                <p role="alert" className="rounded-md border border-destructive/40 px-3 py-2 text-xs text-destructive">
                  {errorText(exporter.error, "The export failed.")}
                </p>
              )}
              {answer.isError && (
                <div role="alert" className="flex items-center gap-3 rounded-md border border-destructive/40 px-3 py-2 text-sm text-destructive">
                  <span className="flex-1">{errorText(answer.error, "Could not load this report.")}</span>
                  <Button variant="outline" size="sm" onClick={() => void answer.refetch()}>
                    Retry
                  </Button>
                </div>
              )}
              {!data && answer.isPending && <Skeleton className="h-64" />}
              {data && <ReportRowsTable rows={data.rows} />}
              {data && (data.page > 1 || data.hasMore) && (
                <div className="flex items-center justify-end gap-2 text-sm">
                  <Button variant="outline" size="sm" disabled={data.page <= 1 || loading} onClick={() => setPage((p) => Math.max(1, p - 1))}>
                    Previous
                  </Button>
                  <span className="tabular-nums">Page {data.page}</span>
                  <Button variant="outline" size="sm" disabled={!data.hasMore || loading} onClick={() => setPage((p) => p + 1)}>
                    Next
                  </Button>
                </div>
              )}
            </>
          )}
        </div>
      </div>
    </div>
  );
}
