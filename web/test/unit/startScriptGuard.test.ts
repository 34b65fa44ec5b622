// @vitest-environment node
// The build check that keeps the results' and the settings' modules out of
// the start screen's script: a static import from the entry stops the build,
// the same module behind a dynamic import (its own chunk) does not.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { build } from "vite";
import { startScriptGuard } from "../../scripts/startScriptGuard";

const dirs: string[] = [];
afterEach(() => {
  for (const d of dirs.splice(0)) rmSync(d, { recursive: true, force: true });
});

async function buildPage(files: Record<string, string>, entryName = "entry.js"): Promise<void> {
  const root = mkdtempSync(join(tmpdir(), "quillmere-guard-"));
  dirs.push(root);
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, name)), { recursive: true });
    writeFileSync(join(root, name), text);
  }
  await build({
    configFile: false,
    root,
    logLevel: "silent",
    plugins: [startScriptGuard()],
    build: { write: false, lib: { entry: join(root, entryName), formats: ["es"], fileName: "entry" } },
  });
}

const modules = {
  "src/core/layout/layout.js": "export const layout = (n) => n * 2;\n",
  "src/core/store/selectors.js": "export const selector = 1;\n",
  "src/settings/SettingsWindow.js": "export const settings = 'settings';\n",
  "node_modules/d3-shape/package.json": JSON.stringify({ name: "d3-shape", type: "module", main: "index.js" }),
  "node_modules/d3-shape/index.js": "export const arc = () => 'M0,0';\n",
};

describe("startScriptGuard", () => {
  it.each([
    ["the layout", 'import { layout } from "./src/core/layout/layout.js";\nconsole.log(layout(1));', /src\/core\/layout\/layout\.js/],
    ["a d3 module", 'import { arc } from "d3-shape";\nconsole.log(arc());', /node_modules\/d3-shape/],
    ["the settings window", 'import { settings } from "./src/settings/SettingsWindow.js";\nconsole.log(settings);', /src\/settings\//],
  ])("stops the build when the entry imports %s", async (_name, entry, named) => {
    await expect(buildPage({ ...modules, "entry.js": entry })).rejects.toThrow(named);
  });

  it("lets the same modules through in chunks of their own", async () => {
    const entry = [
      'export const later = () => Promise.all([import("./src/core/layout/layout.js"), import("d3-shape"),',
      '  import("./src/settings/SettingsWindow.js")]);',
    ].join("\n");
    await expect(buildPage({ ...modules, "entry.js": entry })).resolves.toBeUndefined();
  });

  it("lets a benchmark page draw the chart: it has no start screen", async () => {
    const entry = 'import { layout } from "../../src/core/layout/layout.js";\nconsole.log(layout(1));';
    await expect(buildPage({ ...modules, "web/bench/entry.js": entry }, "web/bench/entry.js")).resolves.toBeUndefined();
  });
});
