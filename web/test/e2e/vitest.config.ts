import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

// The browser suite: Node-side specs driving headless Chromium against the
// mock back end. Run with `npm run test:e2e`.
export default defineConfig({
  root: fileURLToPath(new URL("../..", import.meta.url)),
  test: {
    environment: "node",
    include: ["test/e2e/**/*.e2e.ts"],
    globalSetup: ["test/e2e/globalSetup.ts"],
    testTimeout: 60_000,
    hookTimeout: 120_000,
    // Each spec file runs its own Chromium; a few at a time is plenty.
    maxWorkers: 2,
  },
});
