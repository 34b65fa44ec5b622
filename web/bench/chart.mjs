// Chart benchmark: builds bench/chart into a private folder, serves it on
// 127.0.0.1, runs it in headless Chromium, or with --webkit in a bare
// WebKitGTK window under a private X server, and prints one JSON line per case.
import { execFile } from "node:child_process";
import { createReadStream, existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { cpus, loadavg, tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { build, runnerImport } from "vite";

const web = resolve(fileURLToPath(new URL("..", import.meta.url)));
const args = process.argv.slice(2);
const webkit = args.includes("--webkit");
// --trace=FILE: a Chromium performance trace of the whole run, for where a frame's time goes.
const trace = args.find((a) => a.startsWith("--trace="))?.slice("--trace=".length);
// --profile=FILE: a Chromium script profile (.cpuprofile) of the whole run, for where script time goes.
const profile = args.find((a) => a.startsWith("--profile="))?.slice("--profile=".length);
const query = args.find((a) => !a.startsWith("--")) ?? "";
const out = mkdtempSync(join(tmpdir(), "quillmere-bench-chart-"));

await build({
  root: web,
  configFile: resolve(web, "vite.config.ts"),
  logLevel: "error",
  base: "/",
  build: {
    outDir: out,
    emptyOutDir: true,
    rollupOptions: {
      input: { bench: resolve(web, "bench/chart/index.html") },
      // A profile names the chart's own functions.
      ...(profile ? { output: { minify: { mangle: false, compress: false, removeWhitespace: true } } } : {}),
    },
  },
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

const url = `http://127.0.0.1:${port}/bench/chart/index.html${query}`;
const machine = () => ({ cpu: cpus()[0]?.model ?? "unknown", cores: cpus().length, date: new Date().toISOString().slice(0, 10), load_average_1m: Math.round(loadavg()[0] * 10) / 10 });
let failed = false;
const print = (results, engine) => {
  if (!Array.isArray(results)) throw new Error(JSON.stringify(results));
  for (const r of results) console.log(JSON.stringify({ ...r, ...engine, ...machine() }));
};

async function inWebKit() {
  // The page runs in the engine the program ships with, under the GUI tests' X server.
  const build = process.env.QUILLMERE_BUILD ?? resolve(web, "../build");
  const harness = resolve(build, "bench/webkit_page");
  if (!existsSync(harness)) throw new Error(`${harness} is missing: build the project first`);
  const { stdout } = await promisify(execFile)(resolve(web, "../tests/gui/with-display"), [harness, url, "600"], {
    maxBuffer: 16 << 20,
  });
  const { stdout: version } = await promisify(execFile)("pkg-config", ["--modversion", "webkit2gtk-4.1"]).catch(() => ({ stdout: "unknown" }));
  // Libraries may write their own lines: the harness's answer is the last.
  const answer = stdout.trim().split("\n").at(-1) ?? "";
  print(JSON.parse(answer), { engine: "webkitgtk", webkitgtk: version.trim() });
}

async function inChromium() {
  const { module: browsers } = await runnerImport(resolve(web, "test/e2e/chromium.ts"));
  const browser = await browsers.launchChromium();
  try {
    const page = await browser.newPage({ viewport: { width: 900, height: 900 } });
    page.on("pageerror", (e) => console.error(String(e)));
    if (trace) {
      await browser.startTracing(page, {
        path: resolve(trace),
        categories: ["blink.user_timing", "devtools.timeline", "disabled-by-default-devtools.timeline", "blink", "v8.execute"],
      });
    }
    const cdp = profile ? await page.context().newCDPSession(page) : null;
    if (cdp) {
      await cdp.send("Profiler.enable");
      await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
      await cdp.send("Profiler.start");
    }
    await page.goto(url);
    await page.waitForFunction(() => window.__bench !== undefined, undefined, { timeout: 300_000, polling: 500 });
    if (trace) await browser.stopTracing();
    if (cdp) writeFileSync(resolve(profile), JSON.stringify((await cdp.send("Profiler.stop")).profile));
    print(await page.evaluate(() => window.__bench), { engine: "chromium", chromium: browser.version() });
  } finally {
    await browser.close();
  }
}

try {
  await (webkit ? inWebKit() : inChromium());
} catch (e) {
  console.error(e);
  failed = true;
} finally {
  server.close();
  rmSync(out, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
