import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import { asciiScripts } from "../../scripts/asciiScripts.ts";

// The page's stack alone, built with the program's build settings, for the
// start-up benchmark's second floor; never part of the program's assets.
export default defineConfig({
  root: fileURLToPath(new URL(".", import.meta.url)),
  base: "/",
  logLevel: "warn",
  plugins: [asciiScripts()],
  build: { emptyOutDir: true, assetsInlineLimit: 0, modulePreload: { polyfill: false } },
});
