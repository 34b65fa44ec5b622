import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

// Built only for the native GUI tests; never part of the program's assets.
export default defineConfig({
  root: fileURLToPath(new URL(".", import.meta.url)),
  base: "/",
  logLevel: "warn",
  build: { emptyOutDir: true, modulePreload: { polyfill: false } },
});
