import { memo, useEffect, useRef, useState, type MouseEvent } from "react";
import { Link, useNavigate } from "./router";
import { Star } from "./components/icons";
import { openInProvider } from "../ipc/client";
import { useSetSiteFavorite } from "../ipc/queries";
import type { AnalyticsSite } from "../ipc/schemas";
import { displayValue, errorText, formatNumber, providerLabel } from "../lib/format";
import { Button } from "./components/ui";
import { ProviderIcon } from "./components/ProviderIcon";
import { cn } from "./components/cn";

export const OPEN_FAILED_TEXT = "Could not open the provider dashboard. Try again.";
export const FAVOURITE_HINT = "Add to favourites — the first favourite's count shows in the menu bar or tray";

export function onlineText(count: number | null | undefined): string {
  if (count === null || count === undefined) return "Visitors online unknown";
  return `${formatNumber(count)} ${count === 1 ? "visitor" : "visitors"} online`;
}

export function menuPosition(x: number, y: number, width: number, height: number): { left: number; top: number } {
  return { left: Math.max(8, Math.min(x, width - 200)), top: Math.max(8, Math.min(y, height - 150)) };
}

const siteHref = (id: string) => `/site/${encodeURIComponent(id)}`;

/** Whether the page at `pathname` is the site's own or one of its subpages. */
export function isSitePage(pathname: string, siteId: string): boolean {
  const href = siteHref(siteId);
  return pathname === href || pathname.startsWith(href + "/");
}

// `current` comes from the list: one reading of the location for all rows, and a navigation
// draws again only the rows it marks or unmarks.
export const SidebarSiteItem = memo(function SidebarSiteItem({
  site,
  visitorsOnline,
  current,
}: {
  site: AnalyticsSite;
  visitorsOnline: number | null | undefined;
  current: boolean;
}) {
  const navigate = useNavigate();
  const favourite = useSetSiteFavorite();
  const [menuAt, setMenuAt] = useState<{ left: number; top: number } | null>(null);
  const [opening, setOpening] = useState(false);
  const [openError, setOpenError] = useState<string | null>(null);
  const rowRef = useRef<HTMLDivElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);

  const href = siteHref(site.id);
  const label = providerLabel(site.provider) ?? site.provider;

  useEffect(() => {
    if (!menuAt) return;
    menuRef.current?.focus();
    const close = () => setMenuAt(null);
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") close();
    };
    const onContext = (e: globalThis.MouseEvent) => {
      const target = e.target as Node;
      if (!rowRef.current?.contains(target) && !menuRef.current?.contains(target)) close();
    };
    // Registered after this right-click so it does not close the menu it opened.
    window.addEventListener("click", close);
    window.addEventListener("keydown", onKey);
    window.addEventListener("contextmenu", onContext);
    return () => {
      window.removeEventListener("click", close);
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("contextmenu", onContext);
    };
  }, [menuAt]);

  const onContextMenu = (e: MouseEvent) => {
    e.preventDefault();
    setMenuAt(menuPosition(e.clientX, e.clientY, window.innerWidth, window.innerHeight));
  };

  const toggleFavourite = () => favourite.mutate({ id: site.id, isFavorite: !site.isFavorite });

  const openIn = async () => {
    setOpenError(null);
    setOpening(true);
    try {
      await openInProvider(site.id);
    } catch (e) {
      setOpenError(errorText(e, OPEN_FAILED_TEXT));
    } finally {
      setOpening(false);
    }
  };

  const menuItem = "flex w-full items-center gap-2 rounded-sm px-2 py-1.5 text-left text-xs outline-none hover:bg-accent hover:text-accent-foreground focus-visible:bg-accent focus-visible:text-accent-foreground disabled:opacity-50 [&_svg]:size-3.5";

  // The row, its error line and its menu are the group's own items, with no wrapper of their own:
  // a page holds one row per site.
  return (
    <>
      <div ref={rowRef} className="sidebar-site group flex items-center gap-1 rounded-md hover:bg-accent">
        <Link
          to={href}
          onContextMenu={onContextMenu}
          aria-current={current ? "page" : undefined}
          aria-haspopup="menu"
          aria-expanded={menuAt !== null}
          data-own-ring=""
          className={cn(
            "min-w-0 flex-1 truncate rounded-md px-2 py-1 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring",
            current && "bg-accent text-accent-foreground",
          )}
        >
          {site.name}
        </Link>
        <span className="flex items-center gap-1 text-2xs text-muted-foreground tabular-nums" title={onlineText(visitorsOnline)}>
          {typeof visitorsOnline === "number" && visitorsOnline > 0 && (
            <span className="size-1.5 rounded-full bg-success" aria-hidden="true" />
          )}
          <span aria-hidden="true">{displayValue(visitorsOnline)}</span>
          <span className="sr-only">{onlineText(visitorsOnline)}</span>
        </span>
        <Button
          variant="ghost"
          size="icon"
          className="size-6 text-muted-foreground opacity-0 transition-opacity duration-[var(--motion-fast)] group-hover:opacity-100 group-focus-within:opacity-100 hover:text-foreground focus-visible:opacity-100"
          aria-pressed={site.isFavorite}
          aria-label={(site.isFavorite ? "Unfavourite " : "Favourite ") + site.name}
          title={site.isFavorite ? "Remove from favourites" : FAVOURITE_HINT}
          disabled={favourite.isPending}
          onClick={toggleFavourite}
        >
          <Star className={cn("size-3.5", site.isFavorite && "fill-current")} />
        </Button>
      </div>
      {openError && (
        // In the flow below the row, so the next site stays visible and clickable.
        // The margin takes back the group's gap: the line sits right under its row.
        <p role="alert" className="-mt-0.5 px-2 pt-0.5 pb-1 text-2xs text-destructive">
          {openError}
        </p>
      )}
      {menuAt && (
        <div
          ref={menuRef}
          role="menu"
          tabIndex={-1}
          aria-label={"Actions for " + site.name}
          onContextMenu={(e) => e.preventDefault()}
          style={{ left: menuAt.left, top: menuAt.top }}
          className="fixed z-50 min-w-48 rounded-lg border border-border bg-popover p-1 text-popover-foreground shadow-md outline-none"
        >
          <button
            type="button"
            role="menuitem"
            className={menuItem}
            onClick={() => {
              setMenuAt(null);
              void navigate(href);
            }}
          >
            Open details
          </button>
          <button
            type="button"
            role="menuitem"
            className={menuItem}
            disabled={opening}
            onClick={() => {
              setMenuAt(null);
              void openIn();
            }}
          >
            <ProviderIcon provider={site.provider} />
            Open in {label}
          </button>
          <div role="separator" className="my-1 h-px bg-border" />
          <button
            type="button"
            role="menuitem"
            className={menuItem}
            disabled={favourite.isPending}
            onClick={() => {
              setMenuAt(null);
              toggleFavourite();
            }}
          >
            <Star className={cn(site.isFavorite && "fill-current")} />
            {site.isFavorite ? "Remove from favourites" : "Add to favourites"}
          </button>
        </div>
      )}
    </>
  );
});
