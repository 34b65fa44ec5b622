// Small builders for the trees the mock back end answers with. Sizes and
// counts are summed the way the back end sums them, so the identities of a
// snapshot (total = self + children's totals) hold in every reply.
import type { TreeSnapshot } from "../../src/api/types";

/** A node as a scenario writes it: sizes only where they are its own. */
export interface MockNode {
  name: string;
  isFile: boolean;
  /** A file's size, or a folder's own bytes (small files, entries). */
  ownBytes: number;
  fileCount: number;
  unreadable: boolean;
  privacyProtected: boolean;
  children: MockNode[];
}

export function file(name: string, bytes: number): MockNode {
  return { name, isFile: true, ownBytes: bytes, fileCount: 0, unreadable: false, privacyProtected: false, children: [] };
}

export function dir(
  name: string,
  children: MockNode[] = [],
  extra: { ownBytes?: number; fileCount?: number; unreadable?: boolean; privacyProtected?: boolean } = {},
): MockNode {
  return {
    name,
    isFile: false,
    ownBytes: extra.ownBytes ?? 4096,
    fileCount: extra.fileCount ?? 0,
    unreadable: extra.unreadable ?? false,
    privacyProtected: extra.privacyProtected ?? false,
    children,
  };
}

/** A folder that could not be listed. */
export function unreadableDir(name: string, privacyProtected = false): MockNode {
  return dir(name, [], { ownBytes: 0, unreadable: true, privacyProtected });
}

export function totalOf(node: MockNode): number {
  return node.ownBytes + node.children.reduce((sum, c) => sum + totalOf(c), 0);
}

export function joinPath(parent: string, name: string): string {
  return parent.endsWith("/") ? parent + name : `${parent}/${name}`;
}

/**
 * The bytes the back end sends for each child whose name reads like a
 * sibling's, null for the others: its name's UTF-8 with each U+FFFD as one
 * byte that is not UTF-8, told apart by the child's place among its
 * look-alikes in the scenario, which no size changes.
 */
function lookAlikeBytes(children: readonly MockNode[]): (string | null)[] {
  const counts = new Map<string, number>();
  for (const c of children) counts.set(c.name, (counts.get(c.name) ?? 0) + 1);
  const seen = new Map<string, number>();
  return children.map((c) => {
    if (counts.get(c.name) === 1) return null;
    const k = seen.get(c.name) ?? 0;
    seen.set(c.name, k + 1);
    const hex = (text: string) => [...new TextEncoder().encode(text)].map((b) => b.toString(16).padStart(2, "0")).join("");
    const byte = (0x80 + k).toString(16);
    const parts = c.name.split("\uFFFD");
    return parts.length > 1 ? parts.map(hex).join(byte) : hex(c.name) + byte;
  });
}

/** The snapshot of `node`, biggest children first, as the back end writes it. */
export function snapshot(node: MockNode, name = node.name): TreeSnapshot {
  const bytes = lookAlikeBytes(node.children);
  const children = node.children
    .map((c, i) => ({ c, bytes: bytes[i] }))
    .sort((a, b) => totalOf(b.c) - totalOf(a.c))
    .map(({ c, bytes: own }) => (own === null ? snapshot(c) : { ...snapshot(c), name_bytes: own }));
  const unreadable = children.reduce((s, c) => s + c.unreadable_count, node.unreadable ? 1 : 0);
  const isProtected = children.reduce(
    (s, c) => s + c.protected_count,
    node.unreadable && node.privacyProtected ? 1 : 0,
  );
  const total = totalOf(node);
  return {
    name,
    self_size: node.ownBytes,
    total_size: total,
    unreadable_count: unreadable,
    protected_count: isProtected,
    unreadable: node.unreadable,
    privacy_protected: node.privacyProtected,
    is_file: node.isFile,
    file_count: node.fileCount,
    files_size: node.fileCount > 0 ? node.ownBytes : 0,
    hidden_count: 0,
    hidden_size: 0,
    children,
  };
}

/** Finds the node at `path` below a root whose full path is `rootPath`. */
export function find(root: MockNode, rootPath: string, path: string): { node: MockNode; parent: MockNode | null } | null {
  if (path === rootPath) return { node: root, parent: null };
  const walk = (node: MockNode, at: string): { node: MockNode; parent: MockNode } | null => {
    for (const child of node.children) {
      const childPath = joinPath(at, child.name);
      if (childPath === path) return { node: child, parent: node };
      if (path.startsWith(childPath + "/")) return walk(child, childPath);
    }
    return null;
  };
  return walk(root, rootPath);
}

/**
 * Why `path` names no one item, as the back end words it: "same_name" when
 * the item's own folder holds its look-alike, "same_name_folder" when it
 * lies under a folder that reads like another (as two names that are not
 * UTF-8 both read with U+FFFD); null when nothing on the way reads alike.
 * The back end refuses such paths.
 */
export function alikeRefusal(root: MockNode, rootPath: string, path: string): "same_name" | "same_name_folder" | null {
  if (path === rootPath) return null;
  const walk = (node: MockNode, at: string): "same_name" | "same_name_folder" | null => {
    const on = node.children.filter((child) => {
      const childPath = joinPath(at, child.name);
      return childPath === path || path.startsWith(childPath + "/");
    });
    if (on.length === 0) return null;
    const childPath = joinPath(at, on[0].name);
    if (childPath === path) return on.length > 1 ? "same_name" : null;
    if (on.length > 1) return "same_name_folder";
    return walk(on[0], childPath);
  };
  return walk(root, rootPath);
}

/** Every unreadable folder below `path`, in walk order. */
export function unreadableBelow(root: MockNode, rootPath: string, path: string): { path: string; privacy_protected: boolean }[] {
  const start = find(root, rootPath, path);
  if (!start) return [];
  const found: { path: string; privacy_protected: boolean }[] = [];
  const walk = (node: MockNode, at: string) => {
    if (node.unreadable) found.push({ path: at, privacy_protected: node.privacyProtected });
    for (const c of node.children) walk(c, joinPath(at, c.name));
  };
  walk(start.node, path);
  return found.slice(0, 500);
}

export function cloneNode(node: MockNode): MockNode {
  return { ...node, children: node.children.map(cloneNode) };
}
