import { Link, useLocation } from "./router";
import { ArrowLeft, PanelLeft, Settings } from "./components/icons";
import { Button } from "./components/ui";
import { useUiStore } from "../lib/store";

export function TopBar() {
  const toggleSidebar = useUiStore((s) => s.toggleSidebar);
  const { pathname } = useLocation();
  return (
    // The shell's drag-region script counts presses on a marked element itself ("self"), not on
    // its children: the header and its spacer are both marked, so every free part of the bar
    // answers a double press (maximise), while its buttons and links do not.
    <header
      data-glimmerdash-drag-region="self"
      className="flex h-9 shrink-0 items-center gap-2 border-b border-border px-2"
    >
      <Button variant="ghost" size="icon" className="size-7" aria-label="Toggle sites sidebar" onClick={toggleSidebar}>
        <PanelLeft className="size-4" />
      </Button>
      {pathname !== "/" && (
        <Link
          to="/"
          title="Back to all sites"
          className="inline-flex items-center gap-1.5 rounded-md px-2 py-1 text-sm font-medium hover:bg-accent hover:text-accent-foreground"
        >
          <ArrowLeft className="size-3.5" aria-hidden="true" />
          All sites
        </Link>
      )}
      <div className="flex-1 self-stretch" data-glimmerdash-drag-region="self" data-testid="topbar-spacer" />
      <Link
        to="/settings"
        aria-label="Settings"
        className="inline-flex size-7 items-center justify-center rounded-md text-muted-foreground hover:bg-accent hover:text-accent-foreground"
      >
        <Settings className="size-4" aria-hidden="true" />
      </Link>
    </header>
  );
}
