// Builds the page (and the rig's own pages under test/e2e/pages) with Vite.
// Mode "e2e" is the test build: window hooks honoured, mock at the page's
// own origin. Mode "production" is exactly what ships.
import { createHash } from "node:crypto";
import { existsSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import { build } from "vite";
import { pageDir, webRoot } from "./paths";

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

// Everything the test page is built from, files or whole folders.
const pageSources = [
  "index.html",
  "src",
  "locales",
  "scripts",
  "vite.config.ts",
  "tsconfig.json",
  "package-lock.json",
  "test/e2e/pages",
  "test/e2e/buildPage.ts",
  "../config",
].map((p) => resolve(webRoot, p));

function* filesUnder(path: string): Generator<string> {
  if (!existsSync(path)) return;
  if (!statSync(path).isDirectory()) {
    yield path;
    return;
  }
  for (const entry of readdirSync(path, { withFileTypes: true })) yield* filesUnder(join(path, entry.name));
}

/** Names, sizes and times of the page's sources: a build from other sources has another. */
function sourcesFingerprint(): string {
  const hash = createHash("sha256");
  for (const file of pageSources.flatMap((p) => [...filesUnder(p)]).sort()) {
    const { size, mtimeMs } = statSync(file);
    hash.update(`${relative(webRoot, file)}\0${size}\0${mtimeMs}\n`);
  }
  return hash.digest("hex");
}

// Beside the page, not in it: a build empties the page's folder.
const stampFile = `${pageDir}.sources`;

/** Whether the test page in pageDir was built from the sources as they are now. */
export function pageIsFresh(): boolean {
  if (!existsSync(resolve(pageDir, "index.html")) || !existsSync(stampFile)) return false;
  return readFileSync(stampFile, "utf8") === sourcesFingerprint();
}

/**
 * The shared test page (mode "e2e") in pageDir, built only when its sources
 * changed since the last build. With `build: false` a stale or missing page
 * is an error instead: a run beside others must not empty the folder they
 * serve (CTest builds it once, in its web_e2e_page entry).
 */
export async function preparePage({ build = true }: { build?: boolean } = {}): Promise<void> {
  if (pageIsFresh()) return;
  if (!build) {
    throw new Error(
      `the test page in ${pageDir} is missing or older than its sources; CTest builds it in its ` +
        `web_e2e_page entry (ctest -R web_e2e runs it first)`,
    );
  }
  const fingerprint = sourcesFingerprint();
  await buildPage(pageDir, "e2e");
  writeFileSync(stampFile, fingerprint);
}
