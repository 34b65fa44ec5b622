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

/** Deterministic pseudo-random numbers in [0, 1). */
export function seededRandom(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/**
 * A snapshot shaped like a real tree_get answer: up to `maxDepth` levels and
 * `maxChildren` children, sizes split into small files and unlisted items,
 * some unreadable folders and large files; about `nodeCount` nodes, filled
 * breadth first so that every level gets its share.
 */
export function randomSnapshot(
  random: () => number,
  nodeCount: number,
  maxDepth = 16,
  maxChildren = 64,
  rootName = "/home/user",
): TreeSnapshot {
  interface Shape {
    name: string;
    depth: number;
    kind: "folder" | "file" | "unreadable";
    children: Shape[];
  }
  const root: Shape = { name: rootName, depth: 0, kind: "folder", children: [] };
  const queue: Shape[] = [root];
  let budget = nodeCount - 1;
  while (budget > 0) {
    const parent = queue.shift() ?? root;
    if (parent.depth >= maxDepth || parent.kind !== "folder") {
      if (queue.length === 0) break;
      continue;
    }
    const want = 1 + Math.floor(random() ** 2 * (maxChildren - parent.children.length));
    for (let i = 0; i < want && budget > 0 && parent.children.length < maxChildren; i += 1) {
      budget -= 1;
      const r = random();
      const kind = r < 0.05 ? "file" : r < 0.08 ? "unreadable" : "folder";
      const child: Shape = { name: `n${parent.depth}-${parent.children.length}`, depth: parent.depth + 1, kind, children: [] };
      parent.children.push(child);
      // Some folders stay leaves, so that the tree also grows deep.
      if (kind === "folder" && random() < 0.6) queue.push(child);
    }
    if (queue.length === 0) {
      const next = openFolder(root);
      if (next === null) break;
      queue.push(next);
    }
  }
  const convert = (shape: Shape): TreeSnapshot => {
    if (shape.kind === "file") return file(shape.name, Math.floor(1e8 + random() * 4e9));
    if (shape.kind === "unreadable") return folder(shape.name, 0, [], { unreadable: true, unreadable_count: 1 });
    const filesSize = Math.floor(random() * 5e7);
    const hiddenSize = random() < 0.3 ? Math.floor(random() * 3e7) : 0;
    const own = filesSize + Math.floor(random() * 4096);
    return folder(shape.name, own + hiddenSize, shape.children.map(convert), {
      file_count: filesSize > 0 ? 1 + Math.floor(random() * 200) : 0,
      files_size: filesSize,
      hidden_count: hiddenSize > 0 ? 1 + Math.floor(random() * 40) : 0,
      hidden_size: hiddenSize,
    });
  };
  return convert(root);

  // The deepest folder that can still take a child, or null.
  function openFolder(from: Shape): Shape | null {
    let best: Shape | null = null;
    const walk = (s: Shape) => {
      const open = s.kind === "folder" && s.depth < maxDepth && s.children.length < maxChildren;
      if (open && (best === null || s.depth >= best.depth)) best = s;
      s.children.forEach(walk);
    };
    walk(from);
    return best;
  }
}
