// @vitest-environment node
// The page's scripts built with the ASCII plugin: other characters come out
// as escapes that mean the same, and a character no escape can carry stops
// the build instead of slipping through.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { build, type Rolldown } from "vite";
import { asciiScripts } from "../../scripts/asciiScripts";

const dirs: string[] = [];
afterEach(() => {
  for (const d of dirs.splice(0)) rmSync(d, { recursive: true, force: true });
});

async function buildEntry(source: string): Promise<string> {
  const root = mkdtempSync(join(tmpdir(), "quillmere-ascii-"));
  dirs.push(root);
  writeFileSync(join(root, "entry.js"), source);
  const out = (await build({
    configFile: false,
    root,
    logLevel: "silent",
    plugins: [asciiScripts()],
    build: { write: false, lib: { entry: join(root, "entry.js"), formats: ["es"], fileName: "entry" } },
  })) as Rolldown.RolldownOutput[];
  return out[0].output[0].code;
}

describe("asciiScripts", () => {
  it.each([
    ["typographic quotes and an ellipsis", "“Scan” …"],
    ["Arabic, with a mark that changes direction", "\u200fمجلد"],
    ["a character beyond U+FFFF", "📁 folder"],
  ])("escapes %s in strings, keeping their value", async (_name, text) => {
    const code = await buildEntry(`export const text = ${JSON.stringify(text)};\nexport const re = /${text}/;`);
    expect(code).not.toMatch(/[\u0080-\uffff]/);
    const mod = (await import(`data:text/javascript,${encodeURIComponent(code)}`)) as { text: string; re: RegExp };
    expect(mod.text).toBe(text);
    expect(mod.re.test(`(${text})`)).toBe(true);
  });

  it("stops the build when a character has to stay as it is", async () => {
    // A tagged template's raw text is observable, so it is never escaped.
    await expect(buildEntry("export const raw = String.raw`…`;")).rejects.toThrow(/entry\.m?js holds a character that is not ASCII/);
  });
});
