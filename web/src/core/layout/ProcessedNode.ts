// The processed tree: the back end's snapshot with full paths, parent links,
// the hidden and marked flags, the size each node is drawn with, and the
// bytes the snapshot folds into a folder split out as two synthetic children.

import type { TreeSnapshot as SnapshotJson } from "../../api/types";

/** The counts a snapshot may leave out: the layout takes them as 0. */
type OptionalCount = "file_count" | "files_size" | "hidden_count" | "hidden_size";

/** One node of the `tree_get` snapshot, as the back end writes it (its counts and children optional here). */
export type TreeSnapshot = Omit<SnapshotJson, OptionalCount | "children"> &
  Partial<Pick<SnapshotJson, OptionalCount>> & { children?: TreeSnapshot[] };

/** "files": a folder's small files; "items": its children too small to list. */
export type GroupKind = "files" | "items";

export interface ProcessedNode extends Omit<SnapshotJson, "children" | "name_bytes"> {
  /** Own bytes not carried by the node's group children. */
  self_size: number;
  /** Allocated bytes of the whole subtree, hidden parts included. */
  total_size: number;
  /** Real children in snapshot order, then the groups. */
  children: ProcessedNode[];
  /** The item's path as text: what is shown and what commands send. */
  fullPath: string;
  /**
   * Which item this is, within its tree: the full path, unless another item
   * reads alike (names that are not UTF-8 arrive as U+FFFD, so two folders
   * can read the same); then the path with the bytes of the look-alike's
   * name, which stay the same from poll to poll. Rows, arcs, the zoom stack
   * and hover know items by it. A text path looked up as a key finds the one
   * item that reads so, never one of two.
   */
  key: string;
  /** The full path reads like another item's, or lies inside one that does: no command can name this item. */
  readsAlike: boolean;
  parent: ProcessedNode | null;
  /** Bytes the node is drawn and listed with: 0 when hidden. */
  displaySize: number;
  /** The node or an ancestor is on the hidden list. */
  ignored: boolean;
  /** The node or an ancestor is marked for deletion. */
  marked: boolean;
  group?: GroupKind;
}

export interface ProcessedTree {
  tree: ProcessedNode;
  /** Every node by its key, groups included, in the order they were built. */
  nodesByKey: Map<string, ProcessedNode>;
  /**
   * The paths that name no node because they read alike, each with the first
   * item that reads so: what a path from outside the tree (an AI suggestion)
   * must be refused for.
   */
  readAlike: Map<string, ProcessedNode>;
}

/** Path suffixes of the synthetic groups; U+0000 sorts them before real children. */
export const GROUP_SUFFIX: Record<GroupKind, string> = {
  files: "\u0000other-files",
  items: "\u0000smaller-items",
};

/** One arc of the sunburst: angles in radians from twelve o'clock, clockwise. */
export interface SunburstArc {
  data: ProcessedNode;
  innerRadius: number;
  outerRadius: number;
  startAngle: number;
  endAngle: number;
  /** 0 for the current folder, 1 for its children, and so on. */
  depth: number;
}

const GROUP_PARTS = Object.values(GROUP_SUFFIX).map((suffix) => suffix.slice(1));

/** The text path of a key: the key without the marks that tell items that read alike apart. */
export function keyPath(key: string): string {
  if (!key.includes("\u0000")) return key;
  const [head, ...marked] = key.split("\u0000");
  // A group's suffix stays: it is part of the group's path.
  return head + marked.map((part) => (GROUP_PARTS.includes(part) ? `\u0000${part}` : part.replace(/^[0-9a-f]+/, ""))).join("");
}

/** A file or a group: nothing to zoom into. */
export function isLeafItem(node: ProcessedNode): boolean {
  return node.is_file || node.group !== undefined;
}

/** Shown with the unknown-size text instead of a byte count. */
export function hasUnknownSize(node: ProcessedNode): boolean {
  return node.unreadable || (node.displaySize === 0 && node.unreadable_count > 0);
}
