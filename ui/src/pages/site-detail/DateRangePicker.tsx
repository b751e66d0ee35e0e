import { useState } from "react";
import { customRange, parseCustomRange } from "../../ipc/client";
import { cn } from "../../shell/components/cn";
import { defaultCustomRange, localToday, validateCustomRange } from "./logic";

const PRESETS = [
  { value: "today", label: "Today" },
  { value: "yesterday", label: "Yesterday" },
  { value: "7d", label: "7d" },
  { value: "30d", label: "30d" },
] as const;

const segment =
  "h-7 px-2.5 text-xs font-medium transition-colors duration-[var(--motion-fast)] hover:bg-accent hover:text-accent-foreground aria-pressed:bg-accent aria-pressed:text-accent-foreground border-l border-border first:border-l-0 cursor-pointer";

export function DateRangePicker({ value, onChange }: { value: string; onChange: (range: string) => void }) {
  const initial = parseCustomRange(value);
  const [open, setOpen] = useState(initial !== null);
  const [pending, setPending] = useState(() => initial ?? defaultCustomRange());
  const today = localToday();
  const message = validateCustomRange(pending.start, pending.end, today);

  const edit = (next: { start: string; end: string }) => {
    setPending(next);
    if (!validateCustomRange(next.start, next.end, localToday())) onChange(customRange(next.start, next.end));
  };

  return (
    <div className="flex flex-col items-end gap-1.5">
      <div className="inline-flex overflow-hidden rounded-md border border-border" role="group" aria-label="Date range">
        {PRESETS.map((p) => (
          <button
            key={p.value}
            type="button"
            className={segment}
            aria-label={"Show " + p.label}
            aria-pressed={value === p.value}
            onClick={() => {
              setOpen(false);
              onChange(p.value);
            }}
          >
            {p.label}
          </button>
        ))}
        <button
          type="button"
          className={segment}
          aria-label="Show a custom date range"
          aria-pressed={parseCustomRange(value) !== null}
          aria-expanded={open}
          aria-controls="date-range-custom"
          onClick={() => {
            setOpen(true);
            if (!validateCustomRange(pending.start, pending.end, localToday())) onChange(customRange(pending.start, pending.end));
          }}
        >
          Custom
        </button>
      </div>
      {open && (
        <div id="date-range-custom" className="flex flex-col items-end gap-1">
          <div className="flex items-center gap-1.5 text-xs">
            <input
              type="date"
              aria-label="Start date"
              max={today}
              value={pending.start}
              onChange={(e) => edit({ ...pending, start: e.target.value })}
              className={cn("h-7 rounded-md border border-input bg-transparent px-1.5 text-xs", message && "border-destructive")}
            />
            <span aria-hidden="true" className="text-muted-foreground">
              to
            </span>
            <input
              type="date"
              aria-label="End date"
              max={today}
              value={pending.end}
              onChange={(e) => edit({ ...pending, end: e.target.value })}
              className={cn("h-7 rounded-md border border-input bg-transparent px-1.5 text-xs", message && "border-destructive")}
            />
          </div>
          {message && (
            <p role="alert" className="text-xs text-destructive">
              {message}
            </p>
          )}
        </div>
      )}
    </div>
  );
}
