import { startRoute } from "./startup";
import "./styles/index.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { QueryClientProvider } from "@tanstack/react-query";
import { dropEarly } from "./ipc/bridge";
import { createQueryCache, prefetchStartup } from "./ipc/queries";
import { AppRoot } from "./shell/AppRoot";

export const queryCache = createQueryCache();

const root = document.getElementById("root");
if (root) {
  prefetchStartup(queryCache, startRoute());
  dropEarly();
  createRoot(root).render(
    <StrictMode>
      <QueryClientProvider client={queryCache}>
        <AppRoot />
      </QueryClientProvider>
    </StrictMode>,
  );
}
