// Layout benchmark: bundles bench/layout for Node into a private folder and
// prints one JSON line per snapshot size with the median milliseconds.
import { mkdtempSync, rmSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { build } from "vite";

const web = resolve(fileURLToPath(new URL("..", import.meta.url)));
const out = mkdtempSync(join(tmpdir(), "quillmere-bench-layout-"));
try {
  await build({
    root: web,
    configFile: resolve(web, "vite.config.ts"),
    logLevel: "error",
    build: {
      ssr: resolve(web, "bench/layout/bench.ts"),
      outDir: out,
      emptyOutDir: true,
      rollupOptions: { output: { entryFileNames: "bench.mjs" } },
    },
    ssr: { noExternal: true },
  });
  const { runLayoutBench } = await import(pathToFileURL(join(out, "bench.mjs")).href);
  // The machine may be shared: its load says how far the figures can be trusted.
  const machine = { load_avg_1m: Math.round(loadavg()[0] * 10) / 10, cpu: cpus()[0]?.model ?? "unknown", cores: cpus().length, node: process.version, date: new Date().toISOString().slice(0, 10) };
  for (const r of runLayoutBench()) console.log(JSON.stringify({ ...r, ...machine }));
} finally {
  rmSync(out, { recursive: true, force: true });
}
