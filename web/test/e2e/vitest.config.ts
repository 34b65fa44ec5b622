import { availableParallelism } from "node:os";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";
import { scaled } from "../timeScale.ts";

// The browser suite: Node-side test files driving headless Chromium against the
// mock back end. Run with `npm run test:e2e` (every file) or one file at a
// time, as CTest runs them (web_e2e.<file>).
export default defineConfig({
  root: fileURLToPath(new URL("../..", import.meta.url)),
  test: {
    environment: "node",
    include: ["test/e2e/**/*.e2e.ts"],
    globalSetup: ["test/e2e/globalSetup.ts"],
    // A test's whole run, and a file's start (Chromium, the mock): a hang
    // still ends in them, a loaded machine's pace does not. Every limit
    // here stretches by the tests' time scale (../timeScale.ts).
    testTimeout: scaled(180_000),
    hookTimeout: scaled(180_000),
    // A page's change shows within a frame or a poll on a quiet machine;
    // one second (the default) is too short for a loaded one, where a test
    // waits for the state, not for a speed.
    expect: { poll: { timeout: scaled(10_000) } },
    // A worker must answer within Vitest's fixed minute once started: a
    // thread starts with less work than a process on a loaded machine.
    pool: "threads",
    // Each test file runs its own Chromium and spends most of its time
    // waiting on the page's polls and animations, so several files at once
    // pay off; half the cores leaves room for Chromium itself.
    maxWorkers: Math.max(2, Math.min(6, Math.floor(availableParallelism() / 2))),
    // Runs of single files side by side (CTest) would read and write one
    // results file at once; the order it keeps is no use to them.
    cache: false,
  },
});
