import { pathSeparator } from "../../platform";
import { childKey, twinMarks } from "../twins";
import { GROUP_SUFFIX } from "./ProcessedNode";
import type { GroupKind, ProcessedNode, ProcessedTree, TreeSnapshot } from "./ProcessedNode";

export interface ProcessOptions {
  /** Hidden paths, exact text; one that reads like two items hides neither. */
  ignored: readonly string[];
  /** Paths marked for deletion, exact text; one that reads like two items marks neither. */
  marked: readonly string[];
  /** Translated names of the two groups. */
  labels: Record<GroupKind, string>;
  separator?: string;
}

/**
 * Builds the processed tree in one depth-first pass over the snapshot. Every
 * node gets new objects, so per-node caches keyed by object start afresh.
 */
export function buildProcessedTree(snapshot: TreeSnapshot, options: ProcessOptions): ProcessedTree {
  const separator = options.separator ?? pathSeparator;
  const ignored = new Set(options.ignored);
  const marked = new Set(options.marked);
  const nodesByKey = new Map<string, ProcessedNode>();
  const readAlike = new Map<string, ProcessedNode>();

  // Most trees have nothing hidden or marked: skip hashing every path then.
  const anyIgnored = ignored.size > 0;
  const anyMarked = marked.size > 0;

  // `mark`: what tells this child from the folder's others that read alike, null for none.
  const build = (snap: TreeSnapshot, parent: ProcessedNode | null, prefix: string, mark: string | null): ProcessedNode => {
    const fullPath = parent === null ? snap.name : prefix + snap.name;
    const readsAlike = mark !== null || (parent !== null && parent.readsAlike);
    const key = parent !== null && readsAlike ? childKey(parent.key, snap.name, mark, separator) : fullPath;
    // A text that reads like two items names neither of them.
    const hidden = (parent !== null && parent.ignored) || (anyIgnored && !readsAlike && ignored.has(fullPath));
    const isMarked = (parent !== null && parent.marked) || (anyMarked && !readsAlike && marked.has(fullPath));

    const filesSize = snap.files_size ?? 0;
    const hiddenSize = snap.hidden_size ?? 0;
    const s = snap.self_size;
    // The snapshot folds small files and unlisted children into self_size;
    // clamp so a group never claims more than the folder actually holds.
    const f = snap.is_file ? 0 : Math.max(0, Math.min(filesSize, s));
    const h = snap.is_file ? 0 : Math.max(0, Math.min(hiddenSize, s - f));
    const own = s - f - h;

    const node: ProcessedNode = {
      name: snap.name,
      self_size: own,
      total_size: snap.total_size,
      unreadable_count: snap.unreadable_count,
      protected_count: snap.protected_count,
      unreadable: snap.unreadable,
      privacy_protected: snap.privacy_protected,
      is_file: snap.is_file,
      file_count: snap.file_count ?? 0,
      files_size: filesSize,
      hidden_count: snap.hidden_count ?? 0,
      hidden_size: hiddenSize,
      children: [],
      fullPath,
      key,
      readsAlike,
      parent,
      displaySize: hidden ? 0 : own,
      ignored: hidden,
      marked: isMarked,
      // Present on every node so that all nodes share one shape.
      group: undefined,
    };
    nodesByKey.set(key, node);
    if (readsAlike && !readAlike.has(fullPath)) readAlike.set(fullPath, node);
    parent?.children.push(node);

    const children = snap.children;
    if (children !== undefined && children.length > 0) {
      const childPrefix = fullPath.endsWith(separator) ? fullPath : fullPath + separator;
      const marks = twinMarks(children);
      for (let i = 0; i < children.length; i++) build(children[i], node, childPrefix, marks?.[i] ?? null);
    }
    if (f > 0) addGroup(node, "files", f, node.file_count);
    if (h > 0) addGroup(node, "items", h, node.hidden_count);

    if (!hidden) {
      let sum = own;
      for (const child of node.children) sum += child.displaySize;
      node.displaySize = sum;
    }
    return node;
  };

  const addGroup = (folder: ProcessedNode, kind: GroupKind, bytes: number, count: number): void => {
    const group: ProcessedNode = {
      name: options.labels[kind],
      self_size: bytes,
      total_size: bytes,
      unreadable_count: 0,
      protected_count: 0,
      unreadable: false,
      privacy_protected: false,
      is_file: false,
      file_count: count,
      files_size: 0,
      hidden_count: 0,
      hidden_size: 0,
      children: [],
      fullPath: folder.fullPath + GROUP_SUFFIX[kind],
      key: folder.key + GROUP_SUFFIX[kind],
      readsAlike: folder.readsAlike,
      parent: folder,
      displaySize: folder.ignored ? 0 : bytes,
      ignored: folder.ignored,
      marked: folder.marked,
      group: kind,
    };
    nodesByKey.set(group.key, group);
    if (group.readsAlike && !readAlike.has(group.fullPath)) readAlike.set(group.fullPath, group);
    folder.children.push(group);
  };

  const tree = build(snapshot, null, "", null);
  return { tree, nodesByKey, readAlike };
}
