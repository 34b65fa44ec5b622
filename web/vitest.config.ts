import { defineConfig, mergeConfig } from "vitest/config";
import viteConfig from "./vite.config.ts";
import { scaled } from "./test/timeScale.ts";

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      environment: "jsdom",
      // CI machines run the native tests beside this suite; a loaded one is
      // slow, not wrong. A hang still ends here; the limits stretch by the
      // tests' time scale (test/timeScale.ts).
      testTimeout: scaled(60_000),
      hookTimeout: scaled(60_000),
      include: ["src/**/*.test.{ts,tsx}", "test/unit/**/*.test.{ts,tsx}"],
      setupFiles: ["test/setup.ts"],
      // Each test file starts a worker that loads jsdom (seconds of
      // processor time) before it answers, and Vitest gives it a fixed
      // minute. Threads start with less work than processes, and a few at a
      // time (CTest reserves as many processors for web_unit) still start on
      // a loaded machine, where a worker for every core did not.
      pool: "threads",
      maxWorkers: 4,
    },
  }),
);
