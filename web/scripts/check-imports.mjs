// Fails when a folder of src/ imports a folder that imports it back, at any
// depth: every feature builds on the folders below it, never in a circle.
// A folder's imports are those of the files it holds, its subfolders
// included; a folder importing from its own subfolders is its own business.
import { readdirSync, readFileSync } from "node:fs";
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

// For every pair of folders: one file's import that makes the first depend on the second.
const edges = new Map();
for (const file of files(src)) {
  const from = folderOf(file);
  const text = readFileSync(file, "utf8");
  for (const match of text.matchAll(specifier)) {
    const spec = match[1] ?? match[2];
    if (!spec.startsWith(".")) continue;
    const target = resolve(dirname(file), spec);
    if (!target.startsWith(src)) continue;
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
if (cycles.length > 0) {
  console.error(`Folders of src/ that import each other:\n${cycles.join("\n")}`);
  process.exit(1);
}
console.log("no folder of src/ imports a folder that imports it back");
