import { useLayoutEffect, useMemo, useState, type MouseEvent } from "react";
import { AxisBottom, AxisLeft, GridRows, LinePath, localPoint, scaleLinear, scalePoint } from "./chart";
import type { TimeseriesPoint } from "../../ipc/schemas";
import { formatCompactNumber, formatNumber } from "../../lib/format";
import { Skeleton } from "../../shell/components/ui";

const HEIGHT = 256;
const LEGEND = 24;
const MARGIN = { top: 8, right: 12, bottom: 0, left: -12 };
const Y_AXIS = 40;
const X_AXIS = 30;
// Room to the left of the axis so its right-aligned labels keep clear of what stands beside the chart.
const EDGE = 12;
const FONT_SIZE = 11;
const TICK = { fill: "var(--muted-foreground)", fontSize: FONT_SIZE, fontFamily: "inherit" };
// Space kept free between two neighbouring date labels.
const LABEL_GAP = 8;

export interface DateLabel {
  index: number;
  anchor: "middle" | "end";
}

/**
 * Chooses the date labels to print so that none overlaps another: every k-th point counted back
 * from the last, with the smallest k that keeps centred neighbours `gap` apart. The last point's
 * label ends at its point (so the chart's edge does not cut it); a label before it that would run
 * into it is left out. `positions` are the points' x and `widths` their labels' widths.
 */
export function thinDateLabels(positions: number[], widths: number[], gap = LABEL_GAP): DateLabel[] {
  const n = positions.length;
  if (n === 0) return [];
  if (n === 1) return [{ index: 0, anchor: "middle" }];
  const last = n - 1;
  const centredClear = (a: number, b: number) => positions[b] - positions[a] >= (widths[a] + widths[b]) / 2 + gap;
  let step = 1;
  search: for (; step < n; step++) {
    for (let i = last - step; i - step >= 0; i -= step) {
      if (!centredClear(i - step, i)) continue search;
    }
    break;
  }
  const picked: number[] = [];
  for (let i = last - step; i >= 0; i -= step) picked.unshift(i);
  // The last label covers its full width to the left of its point.
  while (picked.length > 0) {
    const before = picked[picked.length - 1];
    if (positions[last] - widths[last] - (positions[before] + widths[before] / 2) >= gap) break;
    picked.pop();
  }
  return [...picked.map((index) => ({ index, anchor: "middle" as const })), { index: last, anchor: "end" }];
}

/** An upper estimate of a label's width where text cannot be measured: wide sans-serif digits. */
export const estimateLabelWidth = (text: string, fontSize = FONT_SIZE) => text.length * fontSize * 0.68;

let measureContext: CanvasRenderingContext2D | null | undefined;

// Widths of the labels in the font they are drawn with; estimated when the page cannot measure.
function labelWidths(texts: string[], fontFamily: string): number[] {
  if (measureContext === undefined) measureContext = document.createElement("canvas").getContext("2d");
  const ctx = measureContext;
  if (ctx && fontFamily) {
    ctx.font = `${FONT_SIZE}px ${fontFamily}`;
    if (ctx.font.includes(`${FONT_SIZE}px`)) return texts.map((t) => Math.ceil(ctx.measureText(t).width));
  }
  return texts.map((t) => estimateLabelWidth(t));
}

const SERIES = [
  { key: "visitors", name: "Visitors", colour: "var(--chart-1)" },
  { key: "pageviews", name: "Pageviews", colour: "var(--chart-2)" },
] as const;

// Follows the container's width and font; the element comes and goes with the loading state.
function useWidth() {
  const [el, setEl] = useState<HTMLDivElement | null>(null);
  const [width, setWidth] = useState(0);
  const [fontFamily, setFontFamily] = useState("");
  useLayoutEffect(() => {
    if (!el) return;
    setWidth(el.clientWidth);
    setFontFamily(getComputedStyle(el).fontFamily);
    const observer = new ResizeObserver(() => setWidth(el.clientWidth));
    observer.observe(el);
    return () => observer.disconnect();
  }, [el]);
  return [setEl, width, fontFamily] as const;
}

const valueText = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? formatNumber(v) : "—");

export function VisitorsChart({ data, isLoading }: { data?: TimeseriesPoint[]; isLoading: boolean }) {
  const [ref, width, fontFamily] = useWidth();
  const [active, setActive] = useState<number | null>(null);
  const dates = useMemo(() => (data ?? []).map((d) => d.date), [data]);
  const widths = useMemo(() => (fontFamily ? labelWidths(dates, fontFamily) : []), [dates, fontFamily]);
  if (isLoading) return <Skeleton className="h-64" />;
  if (!data || data.length === 0) {
    return (
      <div className="flex h-64 items-center justify-center rounded-lg border border-dashed border-border text-sm text-muted-foreground">
        No data for this range yet.
      </div>
    );
  }

  const left = EDGE + MARGIN.left + Y_AXIS;
  const right = Math.max(left + 1, width - MARGIN.right);
  const plotHeight = HEIGHT - LEGEND;
  const top = MARGIN.top;
  const bottom = plotHeight - MARGIN.bottom - X_AXIS;
  const x = scalePoint<string>({ domain: dates, range: [left, right] });
  const finite = data.flatMap((d) => [d.visitors, d.pageviews]).filter((v) => Number.isFinite(v));
  const y = scaleLinear<number>({ domain: [Math.min(0, ...finite), Math.max(1, ...finite)], range: [bottom, top], nice: true });
  const dots = data.length <= 12;
  const labels = thinDateLabels(
    dates.map((d) => x(d) ?? 0),
    widths.length === dates.length ? widths : dates.map((d) => estimateLabelWidth(d)),
  );
  const xTicks = labels.map((l) => dates[l.index]);
  const anchors = new Map(labels.map((l) => [dates[l.index], l.anchor]));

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
            tickLabelProps={(v) => ({ ...TICK, textAnchor: anchors.get(String(v)) ?? "middle", dy: "0.71em" })}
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
