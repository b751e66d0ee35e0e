import { useState } from "react";
import { Link } from "../../shell/router";
import { Search, Star } from "../../shell/components/icons";
import type { ReportDef } from "../../ipc/schemas";
import { useUiStore } from "../../lib/store";
import { Skeleton } from "../../shell/components/ui";
import { cn } from "../../shell/components/cn";

const GROUPS = [
  { id: "home", label: "Home" },
  { id: "popular", label: "Popular" },
  { id: "misc", label: "Misc" },
] as const;

export function ReportNavigator({
  siteId,
  reports,
  activeId,
  isLoading,
  onSelect,
}: {
  siteId: string;
  reports: ReportDef[];
  activeId?: string;
  isLoading: boolean;
  onSelect: () => void;
}) {
  const [search, setSearch] = useState("");
  const favourites = useUiStore((s) => s.favoriteReports);
  const toggle = useUiStore((s) => s.toggleFavoriteReport);
  const needle = search.trim().toLocaleLowerCase();
  const matching = reports.filter((r) => !needle || r.label.toLocaleLowerCase().includes(needle));
  const favReports = needle ? [] : favourites.map((id) => reports.find((r) => r.id === id)).filter((r): r is ReportDef => !!r);

  const item = (r: ReportDef, where: string) => {
    const active = r.id === activeId;
    const fav = favourites.includes(r.id);
    return (
      <li key={`${where}-${r.id}`} className="group flex items-center gap-1">
        <Link
          to={`/site/${encodeURIComponent(siteId)}/reports/${encodeURIComponent(r.id)}`}
          onClick={onSelect}
          aria-current={active ? "page" : undefined}
          className={cn(
            "min-w-0 flex-1 truncate rounded-md px-2 py-1 text-sm",
            active ? "bg-primary/15 font-medium text-primary" : "text-muted-foreground hover:bg-accent hover:text-accent-foreground",
          )}
        >
          {r.label}
        </Link>
        <button
          type="button"
          aria-pressed={fav}
          aria-label={(fav ? "Unfavourite " : "Favourite ") + r.label}
          title={fav ? "Remove from favourites" : "Add to favourites"}
          onClick={() => toggle(r.id)}
          className={cn(
            "flex size-6 shrink-0 cursor-pointer items-center justify-center rounded-md hover:bg-accent",
            fav ? "text-warning" : "text-muted-foreground opacity-0 group-hover:opacity-100 focus-visible:opacity-100",
          )}
        >
          <Star className={cn("size-3.5", fav && "fill-current")} aria-hidden="true" />
        </button>
      </li>
    );
  };

  const heading = "px-2 pb-1 text-2xs font-semibold tracking-wide text-muted-foreground uppercase";

  return (
    <nav aria-label="Reports" className="flex min-h-0 flex-col gap-2">
      <div className="relative">
        <Search className="pointer-events-none absolute top-1/2 left-2 size-3.5 -translate-y-1/2 text-muted-foreground" aria-hidden="true" />
        <input
          type="search"
          placeholder="Search reports…"
          aria-label="Search reports"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          className="h-8 w-full rounded-md border border-input bg-transparent pr-2 pl-7 text-sm outline-none placeholder:text-muted-foreground focus-visible:border-ring focus-visible:ring-2 focus-visible:ring-ring/50"
          data-own-ring=""
        />
      </div>
      <div className="flex max-h-56 flex-col gap-3 overflow-y-auto lg:max-h-none lg:flex-1">
        {isLoading ? (
          <div className="flex flex-col gap-2">
            {Array.from({ length: 5 }, (_, i) => (
              <Skeleton key={i} className="h-6" />
            ))}
          </div>
        ) : matching.length === 0 ? (
          <p className="px-2 text-sm text-muted-foreground">No report matches “{search}”.</p>
        ) : (
          <>
            {favReports.length > 0 && (
              <section>
                <h2 className={heading}>Favourites</h2>
                <ul>{favReports.map((r) => item(r, "fav"))}</ul>
              </section>
            )}
            {GROUPS.map((g) => {
              const list = matching.filter((r) => r.group === g.id);
              if (list.length === 0) return null;
              return (
                <section key={g.id}>
                  <h2 className={heading}>{g.label}</h2>
                  <ul>{list.map((r) => item(r, g.id))}</ul>
                </section>
              );
            })}
          </>
        )}
      </div>
    </nav>
  );
}
