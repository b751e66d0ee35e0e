import type { CoreMetrics, RankedItem } from "../../ipc/schemas";
import { displayValue, formatCompactNumber, formatDuration, formatNumber, formatPercent } from "../../lib/format";
export { VisitorsChart } from "./VisitorsChart";
import { Card, CardContent, CardHeader, CardTitle, Skeleton } from "../../shell/components/ui";
import { barWidth, itemKeys } from "./logic";

export function MetricCards({ metrics, isLoading }: { metrics?: CoreMetrics; isLoading: boolean }) {
  const grid = "grid grid-cols-2 gap-3 sm:grid-cols-3 lg:grid-cols-5";
  if (isLoading || !metrics) {
    return (
      <div className={grid} data-testid="metric-cards" aria-busy="true">
        {Array.from({ length: 5 }, (_, i) => (
          <Skeleton key={i} className="h-20" />
        ))}
      </div>
    );
  }
  const tiles: { label: string; value: string; title?: string }[] = [
    { label: "Visitors", value: formatCompactNumber(metrics.visitors), title: formatNumber(metrics.visitors) },
    { label: "Pageviews", value: formatCompactNumber(metrics.pageviews), title: formatNumber(metrics.pageviews) },
    { label: "Bounce rate", value: formatPercent(metrics.bounceRate) },
    { label: "Avg. duration", value: formatDuration(metrics.avgDuration) },
    { label: "Online now", value: displayValue(metrics.visitorsOnline) },
  ];
  return (
    <div className={grid} data-testid="metric-cards">
      {tiles.map((t) => (
        <Card key={t.label} className="gap-1 py-3" data-testid="metric-tile">
          <CardContent>
            <div className="text-xs text-muted-foreground">{t.label}</div>
            <div className="text-2xl font-semibold tabular-nums" title={t.title}>
              {t.value}
            </div>
          </CardContent>
        </Card>
      ))}
    </div>
  );
}

export function TopListCard({
  title,
  items,
  isLoading,
  emptyLabel = "No data yet.",
}: {
  title: string;
  items?: RankedItem[];
  isLoading: boolean;
  emptyLabel?: string;
}) {
  const shown = (items ?? []).slice(0, 5);
  const keys = itemKeys(shown);
  return (
    <Card data-testid="top-list">
      <CardHeader>
        <CardTitle>{title}</CardTitle>
      </CardHeader>
      <CardContent>
        {isLoading ? (
          <div className="flex flex-col gap-2">
            {Array.from({ length: 5 }, (_, i) => (
              <Skeleton key={i} className="h-5" />
            ))}
          </div>
        ) : shown.length === 0 ? (
          <p className="text-sm text-muted-foreground">{emptyLabel}</p>
        ) : (
          <ol className="flex flex-col gap-2">
            {shown.map((item, i) => (
              <li key={keys[i]} className="flex gap-2 text-sm">
                <span className="w-4 shrink-0 text-right text-muted-foreground tabular-nums">{i + 1}</span>
                <div className="min-w-0 flex-1">
                  <div className="flex items-baseline gap-2">
                    <span className="min-w-0 flex-1 truncate" title={item.name}>
                      {item.name}
                    </span>
                    <span className="shrink-0 text-xs text-muted-foreground tabular-nums">
                      {formatNumber(item.value)}
                      {item.percentage !== undefined && ` (${Math.round(item.percentage)}%)`}
                    </span>
                  </div>
                  <div className="mt-1 h-1 overflow-hidden rounded-full bg-muted">
                    <div
                      className="h-full rounded-full bg-primary/60 transition-[width] duration-300"
                      style={{ width: `${barWidth(item, items ?? [])}%` }}
                      data-testid="top-list-bar"
                    />
                  </div>
                </div>
              </li>
            ))}
          </ol>
        )}
      </CardContent>
    </Card>
  );
}
