// Fails when a folder of src/ imports a folder that imports it back, at any
// depth: every feature builds on the folders below it, never in a circle.
// A folder's imports are those of the files it holds, its subfolders
// included; a folder importing from its own subfolders is its own business.
// Inside a folder the files' own imports run one way too: two modules that
// import each other work only in the order the bundler happens to run them.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

const src = resolve(dirname(fileURLToPath(import.meta.url)), "../src");
const sourceFile = /\.(ts|tsx)$/;
const specifier = /(?:^|[\s;])(?:import|export)\s[^'"]*?from\s*["']([^"']+)["']|(?:^|[\s;])import\s*\(?\s*["']([^"']+)["']/gm;

function* files(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* files(path);
    else if (sourceFile.test(entry.name)) yield path;
  }
}

const folderOf = (file) => relative(src, dirname(file)).split(sep).filter(Boolean);
const name = (parts) => parts.join("/") || ".";

/** The source file a relative specifier names: a file without its extension, or a folder's index. */
function fileOf(target) {
  const candidates = [".ts", ".tsx", "/index.ts", "/index.tsx"].map((end) => target + end);
  return candidates.find((c) => existsSync(c) && statSync(c).isFile()) ?? null;
}

// For every pair of folders: one file's import that makes the first depend on the second.
const edges = new Map();
// Each file's imports of other source files, those of types alone aside (they leave no import behind).
const fileImports = new Map();
for (const file of files(src)) {
  const from = folderOf(file);
  const text = readFileSync(file, "utf8");
  const imported = [];
  fileImports.set(file, imported);
  for (const match of text.matchAll(specifier)) {
    const spec = match[1] ?? match[2];
    if (!spec.startsWith(".")) continue;
    const target = resolve(dirname(file), spec);
    if (!target.startsWith(src)) continue;
    const named = fileOf(target);
    if (named !== null && !/^\s*(?:import|export)\s+type\s/.test(match[0].replace(/^[;\s]+/, ""))) imported.push(named);
    // A specifier names a file (without extension) or a folder's index.
    const candidates = [folderOf(join(target, "index.ts")), folderOf(target)];
    const isFolder = (() => {
      try {
        return readdirSync(target).length >= 0;
      } catch {
        return false;
      }
    })();
    const to = isFolder ? candidates[0] : candidates[1];
    // Each ancestor pair below the common one depends on the other side.
    let common = 0;
    while (common < from.length && common < to.length && from[common] === to[common]) common += 1;
    if (common === from.length || common === to.length) continue; // within its own subtree
    for (let i = common + 1; i <= from.length; i += 1) {
      for (let j = common + 1; j <= to.length; j += 1) {
        const key = `${name(from.slice(0, i))} -> ${name(to.slice(0, j))}`;
        if (!edges.has(key)) edges.set(key, `${relative(src, file)} imports "${spec}"`);
      }
    }
  }
}

const cycles = [];
for (const [key, example] of edges) {
  const [a, b] = key.split(" -> ");
  if (a < b && edges.has(`${b} -> ${a}`)) {
    cycles.push(`${a} <-> ${b}\n  ${example}\n  ${edges.get(`${b} -> ${a}`)}`);
  }
}
// Files in a circle of imports: a walk along the imports that comes back to a file on its own path.
const fileCycles = [];
const done = new Set();
function walkImports(file, path) {
  const at = path.indexOf(file);
  if (at >= 0) {
    fileCycles.push(path.slice(at).concat(file).map((f) => relative(src, f)).join(" -> "));
    return;
  }
  if (done.has(file)) return;
  for (const next of fileImports.get(file) ?? []) walkImports(next, [...path, file]);
  done.add(file);
}
for (const file of fileImports.keys()) walkImports(file, []);

if (cycles.length > 0) console.error(`Folders of src/ that import each other:\n${cycles.join("\n")}`);
if (fileCycles.length > 0) console.error(`Files of src/ that import each other:\n${fileCycles.join("\n")}`);
if (cycles.length > 0 || fileCycles.length > 0) process.exit(1);
console.log("no folder or file of src/ imports one that imports it back");
