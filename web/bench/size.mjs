// Size of the built page before compression: all script and all style sheet
// bytes, against the page's budget. Builds into a private folder (or measures
// the folder given as the first argument) and prints one JSON line.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const budget = { script_bytes: 1_200_000, style_bytes: 60_000 };
const web = resolve(fileURLToPath(new URL("..", import.meta.url)));

let dir = process.argv[2] ? resolve(process.argv[2]) : null;
const built = !dir;
if (!dir) {
  dir = mkdtempSync(join(tmpdir(), "quillmere-size-"));
  execFileSync(join(web, "node_modules/.bin/vite"), ["build", "--outDir", dir, "--emptyOutDir", "--logLevel", "error"], {
    cwd: web,
    stdio: "inherit",
  });
}

function files(d) {
  return readdirSync(d, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? files(join(d, e.name)) : [join(d, e.name)],
  );
}

const sum = (ext) =>
  files(dir)
    .filter((f) => extname(f) === ext)
    .reduce((n, f) => n + statSync(f).size, 0);

const figures = { script_bytes: sum(".js"), style_bytes: sum(".css") };
const within = figures.script_bytes <= budget.script_bytes && figures.style_bytes <= budget.style_bytes;
console.log(JSON.stringify({ bench: "page_size", ...figures, budget, within_budget: within }));
if (built) rmSync(dir, { recursive: true, force: true });
process.exitCode = within ? 0 : 1;
