import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// One module and one style sheet: the native build embeds exactly these files
// and puts the module's hash into the page's content security policy.
export default defineConfig({
  base: "/",
  plugins: [react(), tailwindcss()],
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 1200,
    rolldownOptions: {
      output: { codeSplitting: false, assetFileNames: "assets/index-[hash][extname]" },
    },
  },
  test: {
    environment: "happy-dom",
    include: ["tests/unit/**/*.test.{ts,tsx}"],
    // Tests read the page's style sheet as text ("?raw"); the runner empties style sheets it does not process.
    css: { include: [/src\/styles\/index\.css/] },
  },
});
