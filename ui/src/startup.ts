// The entry's first import: sends the first screen's commands before React, the
// router and the views are evaluated, so the native answers are under way meanwhile.
import { sendEarly } from "./ipc/bridge";

export const startRoute = (): string => window.location.hash.replace(/^#/, "") || "/";

if (typeof window !== "undefined" && document.getElementById("root")) {
  // The onboarding view reads no overview.
  sendEarly(startRoute().startsWith("/onboarding") ? ["get_settings", "list_sites"] : ["get_settings", "list_sites", "fetch_overview"]);
}
