// Small trees for the chart's tests and benchmark, built through the real
// processed-tree builder and layout.
import {
  buildProcessedTree,
  type ProcessedNode,
  type ProcessedTree,
  sunburstLayout,
  type SunburstArc,
  type TreeSnapshot,
} from "../../core/layout";

export function folder(name: string, self: number, children: TreeSnapshot[] = [], extra: Partial<TreeSnapshot> = {}): TreeSnapshot {
  const total = self + children.reduce((s, c) => s + c.total_size, 0);
  return {
    name,
    self_size: self,
    total_size: total,
    unreadable_count: 0,
    protected_count: 0,
    unreadable: false,
    privacy_protected: false,
    is_file: false,
    children,
    ...extra,
  };
}

export function file(name: string, size: number): TreeSnapshot {
  return { ...folder(name, size), is_file: true, children: undefined };
}

export function processed(
  snapshot: TreeSnapshot,
  opts: { marked?: string[]; ignored?: string[]; labels?: { files: string; items: string } } = {},
): ProcessedTree {
  return buildProcessedTree(snapshot, {
    ignored: opts.ignored ?? [],
    marked: opts.marked ?? [],
    labels: opts.labels ?? { files: "Other files", items: "Smaller items" },
    separator: "/",
  });
}

export function layoutOf(tree: ProcessedTree, path: string, radius: number): SunburstArc[] {
  return sunburstLayout(tree.nodesByKey.get(path) ?? null, radius);
}

/**
 * A synthetic snapshot of about `count` nodes: folders `fanout` wide,
 * each holding a few files, sizes spread so arcs have many widths.
 */
export function syntheticSnapshot(count: number, fanout = 8, seed = 1): TreeSnapshot {
  let s = seed;
  const rand = () => {
    s = (s * 16807) % 2147483647;
    return s / 2147483647;
  };
  let made = 1;
  const build = (name: string, depth: number): TreeSnapshot => {
    const kids: TreeSnapshot[] = [];
    const files = 3;
    for (let i = 0; i < files && made < count; i++, made++) {
      kids.push(file(`file-${depth}-${i}.bin`, Math.floor(rand() * 5e7) + 1000));
    }
    return folder(name, Math.floor(rand() * 1e6), kids, { files_size: 0 });
  };
  // Breadth first so the tree is bushy rather than deep.
  const root = build("/synthetic", 0);
  const queue: TreeSnapshot[] = [root];
  let n = 0;
  while (made < count && queue.length > 0) {
    const parent = queue.shift()!;
    const depth = ++n;
    for (let i = 0; i < fanout && made < count; i++, made++) {
      const child = build(`dir-${depth}-${i}`, depth);
      parent.children!.push(child);
      queue.push(child);
    }
  }
  const fixTotals = (t: TreeSnapshot): number => {
    t.total_size = t.self_size + (t.children ?? []).reduce((sum, c) => sum + fixTotals(c), 0);
    return t.total_size;
  };
  fixTotals(root);
  return root;
}

/** Scales every file of the snapshot, as a growing scan would. */
export function grown(snapshot: TreeSnapshot, factor: (path: string) => number, base = ""): TreeSnapshot {
  const path = base === "" ? snapshot.name : `${base}/${snapshot.name}`;
  const children = snapshot.children?.map((c) => grown(c, factor, path));
  const self = Math.round(snapshot.self_size * factor(path));
  const total = self + (children ?? []).reduce((s, c) => s + c.total_size, 0);
  return { ...snapshot, self_size: self, total_size: total, children };
}

export type { ProcessedNode };
