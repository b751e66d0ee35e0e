import { describe, expect, it } from "vitest";
import type { ReactElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import * as visxAxis from "@visx/axis";
import * as visxGrid from "@visx/grid";
import * as visxScale from "@visx/scale";
import * as visxShape from "@visx/shape";
import * as ours from "../../src/pages/site-detail/chart";

// The chart pieces must place and draw exactly what the chart library drew before.
const libraries = {
  ours,
  visx: { ...visxAxis, ...visxGrid, ...visxScale, ...visxShape },
} as unknown as Record<"ours" | "visx", typeof ours>;

const TICK = { fill: "var(--muted-foreground)", fontSize: 11 };

function draw(lib: typeof ours, values: number[][], width: number): ReactElement {
  const data = values.map(([v, p], i) => ({ date: `2026-01-${String(i + 1).padStart(2, "0")}`, visitors: v, pageviews: p }));
  const dates = data.map((d) => d.date);
  const [left, right, top, bottom] = [28, Math.max(29, width - 12), 8, 202];
  const x = lib.scalePoint<string>({ domain: dates, range: [left, right] });
  const finite = data.flatMap((d) => [d.visitors, d.pageviews]).filter((v) => Number.isFinite(v));
  const y = lib.scaleLinear<number>({ domain: [Math.min(0, ...finite), Math.max(1, ...finite)], range: [bottom, top], nice: true });
  const every = Math.max(1, Math.ceil((data.length * 72) / Math.max(1, right - left)));
  return (
    <svg>
      <lib.GridRows scale={y} left={left} width={right - left} stroke="var(--border)" strokeDasharray="3 3" numTicks={5} />
      <lib.AxisLeft
        scale={y}
        left={left}
        numTicks={5}
        hideTicks
        hideAxisLine
        tickFormat={(v) => `${Number(v)}`}
        tickLabelProps={{ ...TICK, textAnchor: "end", dx: -4, dy: "0.33em" }}
      />
      <lib.AxisBottom
        scale={x}
        top={bottom}
        tickValues={dates.filter((_, i) => (data.length - 1 - i) % every === 0)}
        hideTicks
        hideAxisLine
        tickLabelProps={(_v, i, all) => ({ ...TICK, textAnchor: i === all.length - 1 && all.length > 1 ? "end" : "middle", dy: "0.71em" })}
      />
      <lib.LinePath data={data} x={(d) => x(d.date) ?? 0} y={(d) => y(d.visitors)} defined={(d) => Number.isFinite(d.visitors)} stroke="red" strokeWidth={1.5} fill="none" />
      {data.map((d) => (
        <circle key={d.date} cx={x(d.date)} cy={y(d.pageviews)} r={2.5} />
      ))}
    </svg>
  );
}

describe("chart pieces", () => {
  it.each<[string, number[][], number]>([
    ["one day", [[5, 9]], 600],
    ["a week", [[3, 10], [0, 4], [12, 30], [7, 7], [1, 2], [0, 0], [9, 15]], 720],
    ["all zero", [[0, 0], [0, 0], [0, 0]], 300],
    ["large counts", Array.from({ length: 30 }, (_, i) => [12_345 + i * 977, 40_000 + i * 1_311]), 900],
    ["small fractions", [[0.2, 0.4], [0.7, 0.05], [0.33, 0.9]], 500],
    ["gaps", [[4, 1], [Number.NaN, 2], [6, 3], [Number.NaN, 4], [Number.NaN, 5], [2, 6], [Number.NaN, 1], [8, 2]], 640],
    ["negative", [[-3, 2], [5, -8], [1, 1]], 400],
    ["narrow", Array.from({ length: 90 }, (_, i) => [i % 13, (i * 7) % 31]), 120],
  ])("%s", (_name, values, width) => {
    expect(renderToStaticMarkup(draw(libraries.ours, values, width))).toBe(renderToStaticMarkup(draw(libraries.visx, values, width)));
  });

  it("chooses the same ticks", () => {
    for (const [a, b] of [[0, 1], [0, 13], [0, 97], [-5, 12], [0, 0.37], [0, 123_456], [3, 3], [0, 1e-7], [7, 2]]) {
      for (const count of [1, 5, 10]) {
        const mine = ours.scaleLinear({ domain: [a, b], range: [200, 0], nice: true });
        const theirs = visxScale.scaleLinear({ domain: [a, b], range: [200, 0], nice: true });
        expect(mine.domain()).toEqual(theirs.domain());
        expect(mine.ticks(count)).toEqual(theirs.ticks(count));
        expect(mine.ticks(count).map(mine)).toEqual(theirs.ticks(count).map(theirs));
      }
    }
  });
});
