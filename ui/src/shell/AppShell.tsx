import { Outlet } from "./router";
import { useTrayOpenSite } from "../ipc/queries";
import { useUiStore } from "../lib/store";
import { TopBar } from "./TopBar";
import { SitesSidebar } from "./SitesSidebar";

export function AppShell() {
  useTrayOpenSite();
  const collapsed = useUiStore((s) => s.sidebarCollapsed);
  return (
    <div className="flex h-full flex-col overflow-hidden">
      <TopBar />
      <div className="flex min-h-0 flex-1">
        <div hidden={collapsed} className={collapsed ? "hidden" : "flex shrink-0"} data-testid="sidebar-container">
          <SitesSidebar />
        </div>
        <main className="min-w-0 flex-1 overflow-y-auto">
          <Outlet />
        </main>
      </div>
    </div>
  );
}
