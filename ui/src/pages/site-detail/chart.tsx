// The few chart pieces the visitors chart draws: a linear and a point scale, the two axes, the
// horizontal grid and the line path. The scales place values and choose "nice" ticks by the usual
// 1-2-5 steps; the markup is the one the chart has always drawn.
import type { MouseEvent, ReactNode, SVGProps } from "react";

type Numeric = (v: number) => number;

export interface LinearScale extends Numeric {
  domain(): [number, number];
  range(): [number, number];
  ticks(count?: number): number[];
}

export interface PointScale<T> {
  (v: T): number | undefined;
  domain(): T[];
  range(): [number, number];
}

const E10 = Math.sqrt(50);
const E5 = Math.sqrt(10);
const E2 = Math.sqrt(2);

function tickSpec(start: number, stop: number, count: number): [number, number, number] {
  const step = (stop - start) / Math.max(0, count);
  const power = Math.floor(Math.log10(step));
  const error = step / Math.pow(10, power);
  const factor = error >= E10 ? 10 : error >= E5 ? 5 : error >= E2 ? 2 : 1;
  let i1: number;
  let i2: number;
  let inc: number;
  if (power < 0) {
    inc = Math.pow(10, -power) / factor;
    i1 = Math.round(start * inc);
    i2 = Math.round(stop * inc);
    if (i1 / inc < start) ++i1;
    if (i2 / inc > stop) --i2;
    inc = -inc;
  } else {
    inc = Math.pow(10, power) * factor;
    i1 = Math.round(start / inc);
    i2 = Math.round(stop / inc);
    if (i1 * inc < start) ++i1;
    if (i2 * inc > stop) --i2;
  }
  if (i2 < i1 && 0.5 <= count && count < 2) return tickSpec(start, stop, count * 2);
  return [i1, i2, inc];
}

/** Round values about `count` of them between start and stop (a negative step means 1/step). */
export function ticks(start: number, stop: number, count: number): number[] {
  if (!(count > 0)) return [];
  if (start === stop) return [start];
  const reverse = stop < start;
  const [i1, i2, inc] = reverse ? tickSpec(stop, start, count) : tickSpec(start, stop, count);
  if (!(i2 >= i1)) return [];
  const n = i2 - i1 + 1;
  const out = new Array<number>(n);
  for (let i = 0; i < n; ++i) {
    const k = reverse ? i2 - i : i1 + i;
    out[i] = inc < 0 ? k / -inc : k * inc;
  }
  return out;
}

const tickIncrement = (start: number, stop: number, count: number) => tickSpec(start, stop, count)[2];

/** Widens the domain to round ends, as ticks of about ten steps would choose them; a domain
 *  whose step does not settle stays as it is. */
function nice(d: [number, number], count = 10): [number, number] {
  const reverse = d[1] < d[0];
  let start = reverse ? d[1] : d[0];
  let stop = reverse ? d[0] : d[1];
  let prestep: number | undefined;
  for (let left = 10; left > 0; left--) {
    const step = tickIncrement(start, stop, count);
    if (step === prestep) return reverse ? [stop, start] : [start, stop];
    if (step > 0) {
      start = Math.floor(start / step) * step;
      stop = Math.ceil(stop / step) * step;
    } else if (step < 0) {
      start = Math.ceil(start * step) / step;
      stop = Math.floor(stop * step) / step;
    } else break;
    prestep = step;
  }
  return d;
}

export function scaleLinear<_T = number>({ domain, range, nice: round }: { domain: [number, number]; range: [number, number]; nice?: boolean }): LinearScale {
  const d = round ? nice(domain) : domain;
  const [r0, r1] = range;
  const [a, b] = d[1] < d[0] ? [d[1], d[0]] : d;
  const [from, to] = d[1] < d[0] ? [r1, r0] : [r0, r1];
  const span = b - a;
  const scale = ((v: number) => {
    const t = span ? (v - a) / span : isNaN(span) ? NaN : 0.5;
    return from * (1 - t) + to * t;
  }) as LinearScale;
  scale.domain = () => [d[0], d[1]];
  scale.range = () => [r0, r1];
  scale.ticks = (count = 10) => ticks(d[0], d[1], count);
  return scale;
}

export function scalePoint<T>({ domain, range }: { domain: T[]; range: [number, number] }): PointScale<T> {
  const index = new Map<T, number>();
  for (const v of domain) if (!index.has(v)) index.set(v, index.size);
  const n = index.size;
  const [r0, r1] = range;
  const reverse = r1 < r0;
  let start = reverse ? r1 : r0;
  const stop = reverse ? r0 : r1;
  const step = (stop - start) / Math.max(1, n - 1);
  start += (stop - start - step * (n - 1)) * 0.5;
  const scale = ((v: T) => {
    const i = index.get(v);
    if (i === undefined) return undefined;
    return start + step * (reverse ? n - 1 - i : i);
  }) as PointScale<T>;
  scale.domain = () => [...index.keys()];
  scale.range = () => [r0, r1];
  return scale;
}

/** The pointer's position in the coordinates of the element's drawing. */
export function localPoint(event: MouseEvent<Element>): { x: number; y: number } | null {
  const node = event.target as Element | null;
  if (!node) return null;
  const svg = node instanceof SVGElement ? node.ownerSVGElement : node;
  const ctm = svg instanceof SVGGraphicsElement ? svg.getScreenCTM() : null;
  if (svg instanceof SVGSVGElement && ctm) {
    const p = new DOMPoint(event.clientX, event.clientY).matrixTransform(ctm.inverse());
    return { x: p.x, y: p.y };
  }
  const rect = node.getBoundingClientRect();
  return { x: event.clientX - rect.left - node.clientLeft, y: event.clientY - rect.top - node.clientTop };
}

const Group = ({ className, top = 0, left = 0, children }: { className: string; top?: number; left?: number; children: ReactNode }) => (
  <g className={`visx-group ${className}`} transform={`translate(${left}, ${top})`}>
    {children}
  </g>
);

type LabelProps = Omit<SVGProps<SVGTextElement>, "x" | "y" | "dx" | "dy"> & { dx?: number | string; dy?: number | string };

function Label({ x, y, dx = 0, dy = 0, textAnchor = "start", children, ...props }: LabelProps & { x: number; y: number; children: string }) {
  const words = children.split(/(?:(?!\u00A0+)\s+)/).filter((w) => w !== "");
  return (
    <svg x={dx} y={dy} fontSize={props.fontSize} style={{ overflow: "visible" }}>
      {words.length > 0 && (
        <text transform="" x={x} y={y} {...props} textAnchor={textAnchor}>
          <tspan x={x} dy="0em">
            {words.join(" ")}
          </tspan>
        </text>
      )}
    </svg>
  );
}

interface AxisProps<T> {
  scale: ((v: T) => number | undefined) & { ticks?: (count?: number) => T[] };
  top?: number;
  left?: number;
  numTicks?: number;
  tickValues?: T[];
  hideTicks?: boolean;
  hideAxisLine?: boolean;
  tickFormat?: (v: T) => string;
  tickLabelProps?: LabelProps | ((v: T, i: number, all: { value: T; index: number }[]) => LabelProps);
}

// Only what the chart uses: labels without tick marks or axis lines.
function Axis<T>({ orientation, scale, top = 0, left = 0, numTicks = 10, tickValues, tickFormat, tickLabelProps }: AxisProps<T> & { orientation: "left" | "bottom" }) {
  const values = tickValues ?? scale.ticks?.(numTicks) ?? [];
  const all = values.map((value, index) => ({ value, index }));
  const fixed =
    typeof tickLabelProps === "function"
      ? null
      : {
          textAnchor: "middle",
          fontFamily: "Arial",
          fontSize: 10,
          fill: "#222",
          ...(orientation === "left" ? { dx: "-0.25em", dy: "0.25em", textAnchor: "end" } : { dy: "0.25em" }),
          ...tickLabelProps,
        };
  return (
    <Group className={`visx-axis visx-axis-${orientation}`} top={top} left={left}>
      {all.map(({ value, index }) => {
        const props = (typeof tickLabelProps === "function" ? tickLabelProps(value, index, all) : fixed) as LabelProps;
        const at = Number(scale(value));
        const size = Math.max(10, typeof props.fontSize === "number" ? props.fontSize : 0);
        const x = orientation === "left" ? -8 : at;
        const y = orientation === "left" ? at : 8 + size;
        return (
          <Group key={`visx-tick-${value}-${index}`} className="visx-axis-tick">
            <Label x={x} y={y} {...props}>
              {tickFormat ? tickFormat(value) : String(value)}
            </Label>
          </Group>
        );
      })}
    </Group>
  );
}

export const AxisLeft = (props: AxisProps<number>) => <Axis {...props} orientation="left" />;
export const AxisBottom = (props: AxisProps<string>) => <Axis {...props} orientation="bottom" />;

export function GridRows({
  scale,
  left = 0,
  width,
  numTicks = 10,
  stroke = "#eaf0f6",
  strokeWidth = 1,
  strokeDasharray,
  ...line
}: { scale: LinearScale; left?: number; width: number; numTicks?: number } & Omit<SVGProps<SVGLineElement>, "scale">) {
  return (
    <Group className="visx-rows" left={left}>
      {scale.ticks(numTicks).map((tick, index) => {
        const y = scale(tick);
        return (
          <line
            key={`row-line-${index}`}
            className="visx-line"
            x1={0}
            y1={y}
            x2={width}
            y2={y}
            fill="transparent"
            shapeRendering="crispEdges"
            stroke={stroke}
            strokeWidth={strokeWidth}
            strokeDasharray={strokeDasharray}
            {...line}
          />
        );
      })}
    </Group>
  );
}

const round3 = (v: number) => Math.round(v * 1000) / 1000;

/** The line through the defined points; a gap starts a new piece, and a lone point closes on itself. */
export function linePath<D>(data: D[], x: (d: D) => number, y: (d: D) => number, defined: (d: D) => boolean): string {
  let out = "";
  let inPiece = false;
  let points = 0;
  for (let i = 0; i <= data.length; i++) {
    const on = i < data.length && defined(data[i]);
    if (on !== inPiece) {
      inPiece = on;
      if (on) points = 0;
      else if (points === 1) out += "Z";
    }
    if (on) {
      out += `${points === 0 ? "M" : "L"}${round3(+x(data[i]))},${round3(+y(data[i]))}`;
      points++;
    }
  }
  return out;
}

export function LinePath<D>({
  data,
  x,
  y,
  defined = () => true,
  fill = "transparent",
  ...props
}: { data: D[]; x: (d: D) => number; y: (d: D) => number; defined?: (d: D) => boolean } & Omit<SVGProps<SVGPathElement>, "x" | "y">) {
  return <path className="visx-linepath" d={linePath(data, x, y, defined)} fill={fill} strokeLinecap="round" {...props} />;
}
