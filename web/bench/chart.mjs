// Chart benchmark: builds bench/chart into a private folder, serves it on
// 127.0.0.1, runs it in headless Chromium and prints one JSON line per case.
import { createReadStream, existsSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { cpus, loadavg, tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { build } from "vite";

const web = resolve(fileURLToPath(new URL("..", import.meta.url)));
const out = mkdtempSync(join(tmpdir(), "quillmere-bench-chart-"));

await build({
  root: web,
  configFile: resolve(web, "vite.config.ts"),
  logLevel: "error",
  base: "/",
  build: { outDir: out, emptyOutDir: true, rollupOptions: { input: { bench: resolve(web, "bench/chart/index.html") } } },
});

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2", ".svg": "image/svg+xml" };
const server = createServer((req, res) => {
  const url = new URL(req.url ?? "/", "http://127.0.0.1");
  const file = normalize(join(out, decodeURIComponent(url.pathname)));
  if (!file.startsWith(out) || !existsSync(file)) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" });
  createReadStream(file).pipe(res);
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const port = server.address().port;

const browser = await chromium.launch({
  executablePath: process.env.QUILLMERE_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: [
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ],
});
let failed = false;
try {
  const page = await browser.newPage({ viewport: { width: 900, height: 900 } });
  page.on("pageerror", (e) => console.error(String(e)));
  await page.goto(`http://127.0.0.1:${port}/bench/chart/index.html${process.argv[2] ?? ""}`);
  await page.waitForFunction(() => window.__bench !== undefined, undefined, { timeout: 300_000, polling: 500 });
  const results = await page.evaluate(() => window.__bench);
  if (!Array.isArray(results)) throw new Error(JSON.stringify(results));
  const machine = { cpu: cpus()[0]?.model ?? "unknown", cores: cpus().length, chromium: browser.version(), date: new Date().toISOString().slice(0, 10), load_average_1m: Math.round(loadavg()[0] * 10) / 10 };
  for (const r of results) console.log(JSON.stringify({ ...r, ...machine }));
} catch (e) {
  console.error(e);
  failed = true;
} finally {
  await browser.close();
  server.close();
  rmSync(out, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
