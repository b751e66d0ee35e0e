import { errorText } from "../../lib/format";

export interface Option {
  value: number | string;
  label: string;
}

export function SegmentedSetting({
  label,
  hint,
  options,
  selected,
  describe,
  onSelect,
}: {
  label: string;
  hint?: string;
  options: Option[];
  selected: number | string;
  describe: (o: Option) => string;
  onSelect: (value: number | string) => void;
}) {
  return (
    <div className="flex flex-col gap-1.5" data-testid="segmented-setting">
      <div className="text-xs font-medium text-muted-foreground">{label}</div>
      <div className="inline-flex w-fit flex-wrap overflow-hidden rounded-md border border-border" role="group" aria-label={label}>
        {options.map((o) => (
          <button
            key={String(o.value)}
            type="button"
            aria-pressed={o.value === selected}
            aria-label={describe(o)}
            onClick={() => onSelect(o.value)}
            className="h-7 cursor-pointer border-l border-border px-2.5 text-xs font-medium transition-colors duration-[var(--motion-fast)] first:border-l-0 hover:bg-accent hover:text-accent-foreground aria-pressed:bg-accent aria-pressed:text-accent-foreground"
          >
            {o.label}
          </button>
        ))}
      </div>
      {hint && <p className="text-xs text-muted-foreground">{hint}</p>}
    </div>
  );
}

export function SaveStatus({ error, saved }: { error: unknown; saved: boolean }) {
  if (error) {
    return (
      <p role="alert" aria-live="assertive" className="text-xs text-destructive">
        {errorText(error, "Could not save that preference. Try again.")}
      </p>
    );
  }
  if (saved) {
    return (
      <p role="status" aria-live="polite" className="text-xs text-success">
        Preferences saved.
      </p>
    );
  }
  return null;
}
