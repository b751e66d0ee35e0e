import { useLayoutEffect, useState, type MouseEvent } from "react";
import { AxisBottom, AxisLeft, GridRows, LinePath, localPoint, scaleLinear, scalePoint } from "./chart";
import type { TimeseriesPoint } from "../../ipc/schemas";
import { formatCompactNumber, formatNumber } from "../../lib/format";
import { Skeleton } from "../../shell/components/ui";

const HEIGHT = 256;
const LEGEND = 24;
const MARGIN = { top: 8, right: 12, bottom: 0, left: -12 };
const Y_AXIS = 40;
const X_AXIS = 30;
const TICK = { fill: "var(--muted-foreground)", fontSize: 11 };

const SERIES = [
  { key: "visitors", name: "Visitors", colour: "var(--chart-1)" },
  { key: "pageviews", name: "Pageviews", colour: "var(--chart-2)" },
] as const;

// Follows the container's width; the element comes and goes with the loading state.
function useWidth() {
  const [el, setEl] = useState<HTMLDivElement | null>(null);
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    if (!el) return;
    setWidth(el.clientWidth);
    const observer = new ResizeObserver(() => setWidth(el.clientWidth));
    observer.observe(el);
    return () => observer.disconnect();
  }, [el]);
  return [setEl, width] as const;
}

const valueText = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? formatNumber(v) : "—");

export function VisitorsChart({ data, isLoading }: { data?: TimeseriesPoint[]; isLoading: boolean }) {
  const [ref, width] = useWidth();
  const [active, setActive] = useState<number | null>(null);
  if (isLoading) return <Skeleton className="h-64" />;
  if (!data || data.length === 0) {
    return (
      <div className="flex h-64 items-center justify-center rounded-lg border border-dashed border-border text-sm text-muted-foreground">
        No data for this range yet.
      </div>
    );
  }

  const left = MARGIN.left + Y_AXIS;
  const right = Math.max(left + 1, width - MARGIN.right);
  const plotHeight = HEIGHT - LEGEND;
  const top = MARGIN.top;
  const bottom = plotHeight - MARGIN.bottom - X_AXIS;
  const dates = data.map((d) => d.date);
  const x = scalePoint<string>({ domain: dates, range: [left, right] });
  const finite = data.flatMap((d) => [d.visitors, d.pageviews]).filter((v) => Number.isFinite(v));
  const y = scaleLinear<number>({ domain: [Math.min(0, ...finite), Math.max(1, ...finite)], range: [bottom, top], nice: true });
  const dots = data.length <= 12;
  // Date labels are thinned from the end so they never overlap.
  const every = Math.max(1, Math.ceil((data.length * 72) / Math.max(1, right - left)));
  const xTicks = dates.filter((_, i) => (data.length - 1 - i) % every === 0);

  const onMove = (e: MouseEvent<SVGRectElement>) => {
    const p = localPoint(e);
    if (!p) return;
    const step = data.length > 1 ? (right - left) / (data.length - 1) : 1;
    setActive(Math.min(data.length - 1, Math.max(0, Math.round((p.x - left) / step))));
  };

  const point = active === null ? undefined : data[active];
  const cursorX = point ? (x(point.date) ?? 0) : 0;

  return (
    <div className="relative h-64 w-full" data-testid="visitors-chart" data-dots={dots ? "yes" : "no"} ref={ref}>
      <div className="flex h-6 items-center justify-end gap-3 pr-3 text-[11px] text-muted-foreground">
        {SERIES.map((s) => (
          <span key={s.key} className="flex items-center gap-1">
            <span className="inline-block h-[1.5px] w-3" style={{ background: s.colour }} aria-hidden="true" />
            {s.name}
          </span>
        ))}
      </div>
      {width > 0 && (
        <svg width={width} height={plotHeight} role="img" aria-label="Visitors and pageviews per day" className="overflow-visible">
          <GridRows scale={y} left={left} width={right - left} stroke="var(--border)" strokeDasharray="3 3" numTicks={5} />
          <AxisLeft
            scale={y}
            left={left}
            numTicks={5}
            hideTicks
            hideAxisLine
            tickFormat={(v) => formatCompactNumber(Number(v))}
            tickLabelProps={{ ...TICK, textAnchor: "end", dx: -4, dy: "0.33em" }}
          />
          <AxisBottom
            scale={x}
            top={bottom}
            tickValues={xTicks}
            hideTicks
            hideAxisLine
            // The last date ends at its point so it is not cut at the chart's right edge.
            tickLabelProps={(_v, i, all) => ({ ...TICK, textAnchor: i === all.length - 1 && all.length > 1 ? "end" : "middle", dy: "0.71em" })}
          />
          {SERIES.map((s) => (
            <g key={s.key}>
              <LinePath
                data={data}
                x={(d) => x(d.date) ?? 0}
                y={(d) => y(d[s.key])}
                defined={(d) => Number.isFinite(d[s.key])}
                stroke={s.colour}
                strokeWidth={1.5}
                fill="none"
              />
              {dots &&
                data.map((d) =>
                  Number.isFinite(d[s.key]) ? <circle key={d.date} cx={x(d.date)} cy={y(d[s.key])} r={2.5} fill={s.colour} /> : null,
                )}
            </g>
          ))}
          {point && (
            <g pointerEvents="none">
              <line x1={cursorX} x2={cursorX} y1={top} y2={bottom} stroke="var(--muted-foreground)" strokeWidth={1} strokeOpacity={0.7} />
              {SERIES.map((s) =>
                Number.isFinite(point[s.key]) ? <circle key={s.key} cx={cursorX} cy={y(point[s.key])} r={4} fill={s.colour} /> : null,
              )}
            </g>
          )}
          <rect
            x={left}
            y={top}
            width={right - left}
            height={bottom - top}
            fill="transparent"
            onMouseMove={onMove}
            onMouseLeave={() => setActive(null)}
            data-testid="chart-hover"
          />
        </svg>
      )}
      {point && (
        // Text only: dates and values never become markup.
        <div
          role="tooltip"
          className="pointer-events-none absolute z-10 rounded-lg border border-border bg-popover px-2.5 py-1.5 text-xs text-popover-foreground shadow-md"
          style={{
            top: LEGEND + top + 8,
            left: cursorX + 12 + 160 > width ? undefined : cursorX + 12,
            right: cursorX + 12 + 160 > width ? width - cursorX + 12 : undefined,
          }}
        >
          <div className="text-muted-foreground">{point.date}</div>
          {SERIES.map((s) => (
            <div key={s.key} className="flex items-center gap-2">
              <span className="inline-block h-0.5 w-3" style={{ background: s.colour }} aria-hidden="true" />
              <span>{s.name}</span>
              <span className="ml-auto pl-3 tabular-nums">{valueText(point[s.key])}</span>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
