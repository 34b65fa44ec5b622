import { availableParallelism } from "node:os";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

// The browser suite: Node-side test files driving headless Chromium against the
// mock back end. Run with `npm run test:e2e`.
export default defineConfig({
  root: fileURLToPath(new URL("../..", import.meta.url)),
  test: {
    environment: "node",
    include: ["test/e2e/**/*.e2e.ts"],
    globalSetup: ["test/e2e/globalSetup.ts"],
    testTimeout: 60_000,
    hookTimeout: 120_000,
    // Each test file runs its own Chromium and spends most of its time
    // waiting on the page's polls and animations, so several files at once
    // pay off; half the cores leaves room for Chromium itself.
    maxWorkers: Math.max(2, Math.min(6, Math.floor(availableParallelism() / 2))),
  },
});
