// The browser tests run against the built files: build them when they are missing or older than the sources.
import { existsSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { execSync } from "node:child_process";

const root = new URL("../..", import.meta.url).pathname;
const built = join(root, "dist", "index.html");

function newest(dir) {
  let t = 0;
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, entry.name);
    t = Math.max(t, entry.isDirectory() ? newest(p) : statSync(p).mtimeMs);
  }
  return t;
}

const sources = Math.max(newest(join(root, "src")), newest(join(root, "public")), statSync(join(root, "index.html")).mtimeMs);
if (!existsSync(built) || statSync(built).mtimeMs < sources) {
  execSync("npx vite build --logLevel warn", { stdio: "inherit", cwd: root });
}
