import { cn } from "../../shell/components/cn";
import type { TrendPresentation } from "./logic";

const COLOURS = {
  success: "text-success bg-success/15",
  destructive: "text-destructive bg-destructive/15",
  neutral: "text-muted-foreground bg-muted",
} as const;

export function TrendPill({ trend, className }: { trend: TrendPresentation; className?: string }) {
  return (
    <span
      data-testid="trend-badge"
      data-colour={trend.colour}
      className={cn("inline-flex items-center rounded-sm px-1.5 py-px text-2xs font-medium tabular-nums", COLOURS[trend.colour], className)}
    >
      {trend.label}
    </span>
  );
}
