import { useEffect } from "react";
import { useSettings } from "../ipc/queries";
import { AppShell } from "./AppShell";
import { Routes, type Route } from "./router";
import { OnboardingFlow } from "../pages/onboarding/OnboardingFlow";
import { OverviewPage } from "../pages/overview/OverviewPage";
import { SiteDetailPage } from "../pages/site-detail/SiteDetailPage";
import { ReportsPage } from "../pages/reports/ReportsPage";
import { SettingsPage } from "../pages/settings/SettingsPage";

/** Puts "light" or "dark" on the root element; "system" leaves the desktop's preference in charge. */
export function useThemeClass(): void {
  const { data } = useSettings();
  const theme = data?.theme ?? "system";
  useEffect(() => {
    const root = document.documentElement;
    root.classList.remove("light", "dark");
    if (theme !== "system") root.classList.add(theme);
  }, [theme]);
}

// In this order; any other path goes to "/" in place of the unknown entry.
const routes: Route[] = [
  { path: "/onboarding", element: <OnboardingFlow />, framed: false },
  { path: "/", element: <OverviewPage />, framed: true },
  { path: "/site/:id", element: <SiteDetailPage />, framed: true },
  { path: "/site/:id/reports", element: <ReportsPage />, framed: true },
  { path: "/site/:id/reports/:reportId", element: <ReportsPage />, framed: true },
  { path: "/settings", element: <SettingsPage />, framed: true },
];

export function AppRoot() {
  useThemeClass();
  return <Routes routes={routes} layout={<AppShell />} />;
}
