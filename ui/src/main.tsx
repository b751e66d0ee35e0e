import "./zod-setup";
import "./styles/index.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { QueryClientProvider } from "@tanstack/react-query";
import { createQueryCache } from "./ipc/queries";
import { AppRoot } from "./shell/AppRoot";

export const queryCache = createQueryCache();

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <QueryClientProvider client={queryCache}>
        <AppRoot />
      </QueryClientProvider>
    </StrictMode>,
  );
}
