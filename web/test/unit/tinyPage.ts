// Builds a one-script page with a Vite plugin in a temporary folder, for
// tests of what a plugin puts into the page.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build, type PluginOption, type Rollup } from "vite";

export interface TinyPage {
  /** The built page's HTML. */
  html: string;
  /** The entry chunk's code. */
  entryCode: string;
  /** Where the entry's module script tag starts in `html` (-1: none). */
  entryTag: number;
}

export async function buildTinyPage(plugin: PluginOption, entrySource: string): Promise<TinyPage> {
  const root = mkdtempSync(join(tmpdir(), "quillmere-page-"));
  try {
    writeFileSync(
      join(root, "index.html"),
      '<!doctype html><html><head><script type="module" src="./entry.js"></script></head><body></body></html>',
    );
    writeFileSync(join(root, "entry.js"), entrySource);
    const out = (await build({
      configFile: false,
      root,
      logLevel: "silent",
      plugins: [plugin],
      build: { write: false },
    })) as Rollup.RollupOutput;
    const page = out.output.find((f) => f.fileName === "index.html");
    const html = page && page.type === "asset" ? String(page.source) : "";
    const chunk = out.output.find((f) => f.type === "chunk" && f.isEntry);
    return {
      html,
      entryCode: chunk && chunk.type === "chunk" ? chunk.code : "",
      entryTag: html.search(/<script type="module"[^>]*src=/),
    };
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}
