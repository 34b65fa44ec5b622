// Emits every script as ASCII only (other characters as escapes). One
// character above U+00FF anywhere in a script makes the engine hold its
// whole source as UTF-16, which it then scans at twice the size; the check
// keeps a later dependency or text from bringing that back unnoticed.
import type { Plugin } from "vite";

export function asciiScripts(): Plugin {
  return {
    name: "ascii-scripts",
    apply: "build",
    config: () => ({ build: { rolldownOptions: { output: { charset: "ascii" } } } }),
    generateBundle(_options, bundle) {
      for (const file of Object.values(bundle)) {
        if (file.type !== "chunk") continue;
        const at = file.code.search(/[\u0080-\uffff]/);
        if (at >= 0) {
          this.error(`${file.fileName} holds a character that is not ASCII: …${file.code.slice(Math.max(0, at - 40), at + 40)}…`);
        }
      }
    },
  };
}
