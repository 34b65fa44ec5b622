// Fails the build when the start screen's script (the entry chunk) carries
// what only the results or the settings window use: d3, the processed tree
// and its layout, the store's results selectors, the settings screen. Each
// got there once through a single import from a collection module, unseen.
import type { Plugin } from "vite";

const RESULTS_ONLY = [
  /\/node_modules\/d3-/,
  /\/src\/core\/layout\//,
  /\/src\/core\/store\/selectors\.ts$/,
  /\/src\/settings\//,
  /\/src\/results\//,
];

const BENCH_PAGES = /\/web\/bench\//;

export function startScriptGuard(): Plugin {
  return {
    name: "start-script-guard",
    apply: "build",
    generateBundle(_options, bundle) {
      for (const file of Object.values(bundle)) {
        if (file.type !== "chunk" || !file.isEntry) continue;
        // The benchmark pages draw the chart on purpose; they have no start screen.
        if (file.facadeModuleId && BENCH_PAGES.test(file.facadeModuleId)) continue;
        const found = Object.keys(file.modules).filter((id) => RESULTS_ONLY.some((re) => re.test(id)));
        if (found.length > 0) {
          this.error(`the start screen's script ${file.fileName} carries ${found.slice(0, 5).join(", ")}`);
        }
      }
    },
  };
}
