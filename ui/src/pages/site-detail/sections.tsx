import { CartesianGrid, Legend, Line, LineChart, ResponsiveContainer, Tooltip, XAxis, YAxis } from "recharts";
import type { CoreMetrics, RankedItem, TimeseriesPoint } from "../../ipc/schemas";
import { displayValue, formatCompactNumber, formatDuration, formatNumber, formatPercent } from "../../lib/format";
import { Card, CardContent, CardHeader, CardTitle, Skeleton } from "../../components/ui";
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

const tick = { fontSize: 11, fill: "var(--muted-foreground)" };

interface TooltipEntry {
  name?: string;
  value?: unknown;
  color?: string;
}

function ChartTooltip({ active, label, payload }: { active?: boolean; label?: unknown; payload?: TooltipEntry[] }) {
  if (!active || !payload?.length) return null;
  // Rendered as text only: dates and names never become markup.
  return (
    <div className="rounded-lg border border-border bg-popover px-2.5 py-1.5 text-xs text-popover-foreground shadow-md">
      <div className="text-muted-foreground">{String(label ?? "")}</div>
      {payload.map((p) => (
        <div key={String(p.name)} className="flex items-center gap-2">
          <span className="inline-block h-0.5 w-3" style={{ background: p.color }} aria-hidden="true" />
          <span>{String(p.name)}</span>
          <span className="ml-auto pl-3 tabular-nums">{typeof p.value === "number" ? formatNumber(p.value) : "—"}</span>
        </div>
      ))}
    </div>
  );
}

export function VisitorsChart({ data, isLoading }: { data?: TimeseriesPoint[]; isLoading: boolean }) {
  if (isLoading) return <Skeleton className="h-64" />;
  if (!data || data.length === 0) {
    return (
      <div className="flex h-64 items-center justify-center rounded-lg border border-dashed border-border text-sm text-muted-foreground">
        No data for this range yet.
      </div>
    );
  }
  const dots = data.length <= 12;
  return (
    <div className="h-64 w-full" data-testid="visitors-chart" data-dots={dots ? "yes" : "no"}>
      <ResponsiveContainer width="100%" height="100%">
        <LineChart data={data} margin={{ top: 8, right: 12, bottom: 0, left: -12 }}>
          <CartesianGrid vertical={false} stroke="var(--border)" strokeDasharray="3 3" />
          <XAxis dataKey="date" tick={tick} tickLine={false} axisLine={false} />
          <YAxis width={40} tick={tick} tickLine={false} axisLine={false} tickFormatter={(v: number) => formatCompactNumber(v)} />
          <Tooltip
            cursor={{ stroke: "var(--muted-foreground)", strokeWidth: 1, strokeOpacity: 0.7 }}
            content={(props) => <ChartTooltip {...(props as object)} />}
          />
          <Legend
            verticalAlign="top"
            align="right"
            height={24}
            iconType="plainline"
            iconSize={12}
            wrapperStyle={{ fontSize: 11, color: "var(--muted-foreground)" }}
          />
          {(
            [
              ["visitors", "Visitors", "var(--chart-1)"],
              ["pageviews", "Pageviews", "var(--chart-2)"],
            ] as const
          ).map(([key, name, colour]) => (
            <Line
              key={key}
              type="linear"
              dataKey={key}
              name={name}
              stroke={colour}
              strokeWidth={1.5}
              connectNulls={false}
              dot={dots ? { r: 2.5, strokeWidth: 0, fill: colour } : false}
              activeDot={{ r: 4, strokeWidth: 0, fill: colour }}
              isAnimationActive={false}
            />
          ))}
        </LineChart>
      </ResponsiveContainer>
    </div>
  );
}
