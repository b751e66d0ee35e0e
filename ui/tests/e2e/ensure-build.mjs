// The browser tests run against the built files; build them when they are missing.
import { existsSync } from "node:fs";
import { execSync } from "node:child_process";

const dist = new URL("../../dist/index.html", import.meta.url);
if (!existsSync(dist)) execSync("npx vite build --logLevel warn", { stdio: "inherit", cwd: new URL("../..", import.meta.url) });
