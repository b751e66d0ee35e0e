import { useEffect } from "react";
import { createHashRouter, Navigate, Outlet, RouterProvider } from "react-router";
import { useSettings } from "../ipc/queries";
import { AppShell } from "./AppShell";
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

function ThemedOutlet() {
  useThemeClass();
  return <Outlet />;
}

const router = createHashRouter([
  {
    element: <ThemedOutlet />,
    children: [
      { path: "/onboarding", element: <OnboardingFlow /> },
      {
        element: <AppShell />,
        children: [
          { path: "/", element: <OverviewPage /> },
          { path: "/site/:id", element: <SiteDetailPage /> },
          { path: "/site/:id/reports", element: <ReportsPage /> },
          { path: "/site/:id/reports/:reportId", element: <ReportsPage /> },
          { path: "/settings", element: <SettingsPage /> },
        ],
      },
      { path: "*", element: <Navigate to="/" replace /> },
    ],
  },
]);

export function AppRoot() {
  return <RouterProvider router={router} />;
}
