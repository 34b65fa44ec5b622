import { readFileSync } from "node:fs";
import { defineConfig } from "vite";
import { startScriptGuard } from "./scripts/startScriptGuard.ts";
import { heroArt } from "./scripts/heroArt.ts";
import { brandLogo } from "./scripts/brandLogo.ts";
import { asciiScripts } from "./scripts/asciiScripts.ts";
import { preloadStartFonts } from "./scripts/preloadFonts.ts";
import { warmNumberFormat } from "./scripts/warmNumberFormat.ts";

// The version comes from the one configuration the native build reads too.
const app = JSON.parse(readFileSync(new URL("../config/app.json", import.meta.url), "utf8"));

export default defineConfig({
  base: "/",
  plugins: [preloadStartFonts(), asciiScripts(), heroArt(), startScriptGuard(), brandLogo(), warmNumberFormat()],
  define: {
    __APP_VERSION__: JSON.stringify(app.version),
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
});
