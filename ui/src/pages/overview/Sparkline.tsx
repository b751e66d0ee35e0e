import { useState } from "react";
import type { TimeseriesPoint } from "../../ipc/schemas";
import { formatNumber } from "../../lib/format";
import { sparklineGeometry } from "./logic";

// Drawn directly as vector graphics: one page may hold one per site. The points' hover targets
// and their titles are only made once the pointer first comes over the line: until then they
// are invisible, and a page of many sites would build seven of each per site.
export function Sparkline({
  data,
  width = 144,
  height = 48,
  className,
}: {
  data: TimeseriesPoint[];
  width?: number;
  height?: number;
  className?: string;
}) {
  const [pointed, setPointed] = useState(false);
  const g = sparklineGeometry(data, width, height);
  const bottom = height - 4;
  const mid = height / 2;
  const textStyle = { fontSize: "var(--text-2xs)" };
  return (
    <svg
      width={width}
      height={height}
      viewBox={`0 0 ${width} ${height}`}
      role="img"
      aria-label={g.label}
      className={className}
      data-testid="sparkline"
      onPointerEnter={pointed ? undefined : () => setPointed(true)}
    >
      {g.kind === "empty" && (
        <>
          <line x1={4} x2={width - 4} y1={mid} y2={mid} stroke="var(--muted-foreground)" strokeOpacity={0.3} strokeDasharray="4 3" />
          <text x={width / 2} y={mid - 4} textAnchor="middle" fill="var(--muted-foreground)" style={textStyle}>
            No data yet
          </text>
        </>
      )}
      {g.kind === "zero" && (
        <>
          <line
            x1={4}
            x2={width - 4}
            y1={bottom}
            y2={bottom}
            stroke="var(--muted-foreground)"
            strokeOpacity={0.4}
            strokeDasharray="1 3"
            strokeLinecap="round"
          />
          <text x={width / 2} y={bottom - 6} textAnchor="middle" fill="var(--muted-foreground)" style={textStyle}>
            No traffic
          </text>
        </>
      )}
      {g.kind === "line" && (
        <>
          <line x1={4} x2={width - 4} y1={bottom} y2={bottom} stroke="currentColor" strokeOpacity={0.12} strokeWidth={1} />
          <polygon
            points={[`4,${bottom}`, ...g.points.map((p) => `${p.x},${p.y}`), `${width - 4},${bottom}`].join(" ")}
            fill="currentColor"
            fillOpacity={0.08}
          />
          <polyline
            points={g.points.map((p) => `${p.x},${p.y}`).join(" ")}
            fill="none"
            stroke="currentColor"
            strokeWidth={1.5}
            strokeLinejoin="round"
            strokeLinecap="round"
          />
          <circle cx={g.points[g.points.length - 1].x} cy={g.points[g.points.length - 1].y} r={2.5} fill="currentColor" />
          {pointed &&
            g.points.map((p, i) => (
              <circle
                key={i}
                cx={p.x}
                cy={p.y}
                r={2}
                fill="currentColor"
                stroke="transparent"
                strokeWidth={Math.max(12, g.step)}
                className="opacity-0 hover:opacity-100"
              >
                <title>{`${p.point.date}: ${formatNumber(p.point.visitors)} ${p.point.visitors === 1 ? "visitor" : "visitors"}`}</title>
              </circle>
            ))}
        </>
      )}
    </svg>
  );
}
