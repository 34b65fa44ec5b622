import { defineConfig, mergeConfig } from "vitest/config";
import viteConfig from "./vite.config.ts";

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      environment: "jsdom",
      // CI machines run the native tests beside this suite; a loaded one is slow, not wrong.
      testTimeout: 20000,
      include: ["src/**/*.test.{ts,tsx}", "test/unit/**/*.test.{ts,tsx}"],
      setupFiles: ["test/setup.ts"],
    },
  }),
);
