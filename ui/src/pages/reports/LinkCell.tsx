import { useState } from "react";
import { EMPTY_PLACEHOLDER, isHttpUrl, normalizeHttpUrl } from "../../lib/format";
import { openUrl } from "../../lib/shell";
import { cn } from "../../shell/components/cn";

export function LinkCell({ url, label, className }: { url?: string | null; label?: string | null; className?: string }) {
  const [failed, setFailed] = useState(false);
  const text = label && label.trim() ? label.trim() : url && url.trim() ? url.trim() : "";
  if (!text) return <span className="text-muted-foreground">{EMPTY_PLACEHOLDER}</span>;
  // The opener's scope is case-sensitive and matches the whole text, so the link opens the parsed, normalised form.
  const target = url && isHttpUrl(url) ? normalizeHttpUrl(url) : null;
  if (!target) {
    return (
      <span className={cn("block max-w-[28rem] truncate", className)} title={text}>
        {text}
      </span>
    );
  }
  return (
    <button
      type="button"
      title={target}
      onClick={() => {
        openUrl(target).then(
          () => undefined,
          () => setFailed(true),
        );
      }}
      className={cn(
        "block max-w-[28rem] cursor-pointer truncate text-left hover:underline",
        failed ? "text-destructive" : "text-primary",
        className,
      )}
    >
      {failed ? `${text} (could not open)` : text}
    </button>
  );
}
