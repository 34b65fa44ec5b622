// Builds the page (and the rig's own pages under test/e2e/pages) with Vite.
// Mode "e2e" is the test build: window hooks honoured, mock at the page's
// own origin. Mode "production" is exactly what ships.
import { readdirSync } from "node:fs";
import { resolve } from "node:path";
import { build } from "vite";
import { webRoot } from "./paths";

export type PageMode = "e2e" | "production";

const rigPages = resolve(webRoot, "test/e2e/pages");

export async function buildPage(outDir: string, mode: PageMode = "e2e"): Promise<void> {
  const input: Record<string, string> = { main: resolve(webRoot, "index.html") };
  for (const name of readdirSync(rigPages)) {
    if (name.endsWith(".html")) input[`rig-${name.slice(0, -5)}`] = resolve(rigPages, name);
  }
  await build({
    root: webRoot,
    configFile: resolve(webRoot, "vite.config.ts"),
    mode,
    logLevel: "warn",
    build: { outDir, emptyOutDir: true, rollupOptions: { input } },
  });
}
