// Small snapshot builders shared by the layout tests and the benchmark.
import type { TreeSnapshot } from "./ProcessedNode";

type Extra = Partial<Omit<TreeSnapshot, "name" | "children" | "total_size">>;

/** A folder whose total is its own bytes plus its children's totals, as the back end writes it. */
export function folder(name: string, selfSize: number, children: TreeSnapshot[] = [], extra: Extra = {}): TreeSnapshot {
  const total = selfSize + children.reduce((sum, c) => sum + c.total_size, 0);
  return {
    name,
    self_size: selfSize,
    total_size: total,
    unreadable_count: children.reduce((n, c) => n + c.unreadable_count, 0) + (extra.unreadable ? 1 : 0),
    protected_count: 0,
    unreadable: false,
    privacy_protected: false,
    is_file: false,
    file_count: 0,
    files_size: 0,
    hidden_count: 0,
    hidden_size: 0,
    children,
    ...extra,
  };
}

export function file(name: string, size: number): TreeSnapshot {
  return folder(name, size, [], { is_file: true });
}

/**
 * A snapshot shaped like a real tree_get answer: `nodeCount` nodes in up to
 * `maxDepth` levels below the root with up to `maxChildren` children each;
 * most folders hold a few children and some hold many, so the tree is both
 * deep and wide. Sizes are split into small files and unlisted items, with
 * some unreadable folders and large files.
 */
export function randomSnapshot(
  random: () => number,
  nodeCount: number,
  maxDepth = 16,
  maxChildren = 64,
  rootName = "/home/user",
): TreeSnapshot {
  const sized = (name: string): TreeSnapshot => folder(name, 0);
  const leaf = (name: string, depth: number): TreeSnapshot => {
    const r = random();
    if (depth > 0 && r < 0.15) return file(name, Math.floor(1e8 + random() * 4e9));
    if (depth > 0 && r < 0.2) return folder(name, 0, [], { unreadable: true, unreadable_count: 1 });
    return withSizes(sized(name), []);
  };
  const withSizes = (node: TreeSnapshot, children: TreeSnapshot[]): TreeSnapshot => {
    const filesSize = Math.floor(random() * 5e7);
    const hiddenSize = random() < 0.3 ? Math.floor(random() * 3e7) : 0;
    const own = filesSize + Math.floor(random() * 4096);
    return folder(node.name, own + hiddenSize, children, {
      file_count: filesSize > 0 ? 1 + Math.floor(random() * 200) : 0,
      files_size: filesSize,
      hidden_count: hiddenSize > 0 ? 1 + Math.floor(random() * 40) : 0,
      hidden_size: hiddenSize,
    });
  };
  // `budget` nodes in the subtree below `name`, itself not counted.
  const make = (name: string, depth: number, budget: number): TreeSnapshot => {
    if (budget <= 0 || depth >= maxDepth) return leaf(name, depth);
    const wide = random() < 0.2;
    const want = wide ? 8 + Math.floor(random() * (maxChildren - 7)) : 1 + Math.floor(random() * 3);
    // A folder deep down must still hold its share: never fewer children than fit below it.
    const levelsLeft = maxDepth - depth;
    const floor = levelsLeft <= 1 ? budget : Math.ceil(budget / maxChildren ** (levelsLeft - 1));
    const k = Math.min(budget, maxChildren, Math.max(want, floor));
    const weights = Array.from({ length: k }, () => random() + 0.3);
    const sum = weights.reduce((a, b) => a + b, 0);
    let left = budget - k;
    const children: TreeSnapshot[] = [];
    for (let i = 0; i < k; i += 1) {
      const share = i === k - 1 ? left : Math.min(left, Math.floor(((budget - k) * weights[i]) / sum));
      left -= share;
      children.push(make(`n${depth}-${i}`, depth + 1, share));
    }
    return withSizes(sized(name), children);
  };
  return make(rootName, 0, nodeCount - 1);
}

/** A small scan of /r with a nested chain and one big file: what the marking and trash tests act on. */
export const markingTree = folder("/r", 10, [
  folder("a", 100, [folder("b", 100, [folder("c", 300)]), file("big.iso", 200_000_000)]),
  folder("x", 500),
], { files_size: 10, file_count: 2 });
