// Builds the processed tree and the sunburst layout from synthetic snapshots
// shaped like tree_get answers (16 levels, up to 64 children) and answers the
// median time per size.
import { buildProcessedTree, sunburstLayout } from "../../src/results/layout";
import { randomSnapshot, seededRandom } from "../../src/results/layout/testTrees";
import type { TreeSnapshot } from "../../src/results/layout";

export interface LayoutBenchResult {
  bench: "layout";
  nodes: number;
  arcs: number;
  radius_px: number;
  runs: number;
  median_ms: number;
  min_ms: number;
  process_median_ms: number;
  layout_median_ms: number;
}

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

const count = (s: TreeSnapshot): number => 1 + (s.children ?? []).reduce((n, c) => n + count(c), 0);
const round = (ms: number) => Math.round(ms * 1000) / 1000;

export function runLayoutBench(sizes = [2_000, 10_000, 20_000], runs = 40, radius = 420): LayoutBenchResult[] {
  const labels = { files: "Other files", items: "Smaller items" };
  return sizes.map((size) => {
    const snapshot = randomSnapshot(seededRandom(size), size, 16, 64);
    const options = { ignored: [], marked: [], labels };
    for (let i = 0; i < 5; i += 1) sunburstLayout(buildProcessedTree(snapshot, options).tree, radius);
    const total: number[] = [];
    const process: number[] = [];
    const layout: number[] = [];
    let arcs = 0;
    for (let i = 0; i < runs; i += 1) {
      const t0 = performance.now();
      const tree = buildProcessedTree(snapshot, options);
      const t1 = performance.now();
      arcs = sunburstLayout(tree.tree, radius).length;
      const t2 = performance.now();
      process.push(t1 - t0);
      layout.push(t2 - t1);
      total.push(t2 - t0);
    }
    return {
      bench: "layout",
      nodes: count(snapshot),
      arcs,
      radius_px: radius,
      runs,
      median_ms: round(median(total)),
      min_ms: round(Math.min(...total)),
      process_median_ms: round(median(process)),
      layout_median_ms: round(median(layout)),
    };
  });
}
