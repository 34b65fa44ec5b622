import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import { startScriptGuard } from "../../scripts/startScriptGuard.ts";
import { heroArt } from "../../scripts/heroArt.ts";
import { brandLogo } from "../../scripts/brandLogo.ts";
import { asciiScripts } from "../../scripts/asciiScripts.ts";
import { preloadStartFonts } from "../../scripts/preloadFonts.ts";
import { warmNumberFormat } from "../../scripts/warmNumberFormat.ts";

const app = JSON.parse(readFileSync(new URL("../../../config/app.json", import.meta.url), "utf8"));

// The program's main window with a probe of its store, built only for the
// native GUI tests in test mode (so the window hooks are honoured); never
// part of the program's assets.
export default defineConfig({
  root: fileURLToPath(new URL(".", import.meta.url)),
  base: "/",
  mode: "test",
  logLevel: "warn",
  plugins: [preloadStartFonts(), asciiScripts(), heroArt(), startScriptGuard(), brandLogo(), warmNumberFormat()],
  define: { __APP_VERSION__: JSON.stringify(app.version) },
  build: { emptyOutDir: true, assetsInlineLimit: 0, modulePreload: { polyfill: false } },
});
