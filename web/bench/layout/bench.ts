// Builds the processed tree and the sunburst layout from synthetic snapshots
// shaped like tree_get answers (16 levels, up to 64 children) and answers the
// median time per size.
import { buildProcessedTree, sunburstLayout } from "../../src/core/layout";
import { randomSnapshot } from "../../src/core/layout/testTrees";
import { seededRandom } from "../../test/mock/random";
import type { TreeSnapshot } from "../../src/core/layout";

export interface LayoutBenchResult {
  bench: "layout";
  nodes: number;
  arcs: number;
  radius_px: number;
  runs: number;
  median_ms: number;
  min_ms: number;
  /** CPU time of the whole process per run (collector threads included): less swayed by other load. */
  cpu_median_ms: number;
  process_median_ms: number;
  layout_median_ms: number;
  /**
   * Yardstick from the same run: allocating one plain node-like object per
   * processed node and keying it in a Map, the least any processed tree
   * costs. On a busy machine compare the ratio, not the milliseconds.
   */
  yardstick_median_ms: number;
  ratio_to_yardstick: number;
}

function yardstick(count: number, runs: number): number {
  const times: number[] = [];
  for (let r = 0; r < runs; r += 1) {
    const t0 = performance.now();
    const map = new Map<string, object>();
    for (let i = 0; i < count; i += 1) {
      const path = `/home/user/folder-${i % 97}/item-${i}`;
      map.set(path, {
        name: `item-${i}`, self_size: i, total_size: i, unreadable_count: 0, protected_count: 0,
        unreadable: false, privacy_protected: false, is_file: false, file_count: 0, files_size: 0,
        hidden_count: 0, hidden_size: 0, children: [], fullPath: path, key: path, readsAlike: false, parent: null, displaySize: i,
        ignored: false, marked: false, group: undefined,
      });
    }
    times.push(performance.now() - t0);
  }
  return median(times);
}

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

const count = (s: TreeSnapshot): number => 1 + (s.children ?? []).reduce((n, c) => n + count(c), 0);
// Node's process CPU clock; 0 elsewhere (the figure is then meaningless).
const cpuMs = () => {
  const usage = (globalThis as { process?: { cpuUsage(): { user: number; system: number } } }).process?.cpuUsage();
  return usage ? (usage.user + usage.system) / 1000 : 0;
};
const round = (ms: number) => Math.round(ms * 1000) / 1000;

export function runLayoutBench(sizes = [2_000, 10_000, 20_000], runs = 40, radius = 420): LayoutBenchResult[] {
  const labels = { files: "Other files", items: "Smaller items" };
  return sizes.map((size) => {
    const snapshot = randomSnapshot(seededRandom(size), size, 16, 64);
    const options = { ignored: [], marked: [], labels };
    for (let i = 0; i < 5; i += 1) sunburstLayout(buildProcessedTree(snapshot, options).tree, radius);
    const total: number[] = [];
    const cpu: number[] = [];
    const process: number[] = [];
    const layout: number[] = [];
    let arcs = 0;
    let processed = 0;
    for (let i = 0; i < runs; i += 1) {
      const c0 = cpuMs();
      const t0 = performance.now();
      const tree = buildProcessedTree(snapshot, options);
      const t1 = performance.now();
      processed = tree.nodesByKey.size;
      arcs = sunburstLayout(tree.tree, radius).length;
      const t2 = performance.now();
      cpu.push(cpuMs() - c0);
      process.push(t1 - t0);
      layout.push(t2 - t1);
      total.push(t2 - t0);
    }
    const yard = yardstick(processed, runs);
    return {
      bench: "layout",
      nodes: count(snapshot),
      arcs,
      radius_px: radius,
      runs,
      median_ms: round(median(total)),
      min_ms: round(Math.min(...total)),
      cpu_median_ms: round(median(cpu)),
      process_median_ms: round(median(process)),
      layout_median_ms: round(median(layout)),
      yardstick_median_ms: round(yard),
      ratio_to_yardstick: Math.round((median(total) / yard) * 100) / 100,
    };
  });
}
