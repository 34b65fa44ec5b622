// The zoom stack and the marks against a new snapshot, in which an item may
// have got a look-alike (two names that read the same as text) or lost one.
// An item the page can still tell apart stays what it was; one it can no
// longer tell apart is let go, with a notice that says why, rather than
// taken for another item or called deleted while it is there. Works on the
// snapshot itself: the tree poll applies it with the answer, in the start
// screen's script, which the processed tree is not part of.
import { pathSeparator } from "../../platform";
import { TWIN_MARK, childKey, childPath, twinMarks } from "../twins";

/** What was let go at a poll: the item whose view was left, and the marks taken off. */
export interface LookAlikeNotice {
  /** The path of the item the view went back from, to the folder that holds it; null when the view stayed. */
  back: string | null;
  /** Marked paths that now read like more than one item. */
  unmarked: readonly string[];
  /** A path named here still reads like more than one item, rather than having lost its look-alike. */
  alike: boolean;
}

/** Where an item of a key is in a snapshot. */
export type Whereabouts =
  | { kind: "found" }
  /** Not there, or not listed: the view says so as for any missing item. */
  | { kind: "missing" }
  /**
   * An item reads as the key's path, but whether it is the one the key
   * named can't be told: `path` is the text of the first such item on the
   * way down, `holder` the key of the folder that holds it, `alike`
   * whether more than one item reads so now.
   */
  | { kind: "unsure"; path: string; holder: string; alike: boolean };

/** What of a snapshot's node the look-up reads. */
interface Listed {
  name: string;
  name_bytes?: string;
  children?: readonly Listed[];
}

const FOUND = { kind: "found" } as const;
const MISSING = { kind: "missing" } as const;

/**
 * Finds the item of `key` (a ProcessedNode key, or a path) in `root`, one
 * name at a time from the root down. At each level a name with a mark finds
 * the look-alike with that mark; a name without one finds the one child
 * that reads so alone. Where that fails while another item reads so, the
 * key's item may be there under a mark it did not have, or without the
 * mark it had: unsure.
 */
export function whereIs(root: Listed, key: string, separator: string = pathSeparator): Whereabouts {
  if (key === root.name) return FOUND;
  // What every key below the root begins with.
  const prefix = childPath(root.name, "", separator);
  if (!key.startsWith(prefix)) return MISSING;
  let node = root;
  let nodeKey = root.name;
  let nodePath = root.name;
  for (const part of key.slice(prefix.length).split(separator)) {
    const [name, mark = null, ...rest] = part.split("\u0000");
    // A group's key, not an item's.
    if (rest.length > 0 || (mark !== null && !TWIN_MARK.test(mark))) return MISSING;
    const children = node.children ?? [];
    const marks = twinMarks(children);
    let alone: Listed | null = null;
    let marked: Listed | null = null;
    let named = 0;
    for (let i = 0; i < children.length; i++) {
      if (children[i].name !== name) continue;
      named += 1;
      const its = marks?.[i] ?? null;
      if (its === null) alone = children[i];
      else if (its === mark) marked = children[i];
    }
    const next = mark === null ? alone : marked;
    const path = childPath(nodePath, name, separator);
    if (next === null) {
      const another = mark === null ? named > 0 : alone !== null;
      return another ? { kind: "unsure", path, holder: nodeKey, alike: named > 1 } : MISSING;
    }
    node = next;
    nodeKey = childKey(nodeKey, name, mark, separator);
    nodePath = path;
  }
  return FOUND;
}

export interface Settled {
  stack: readonly string[];
  marked: readonly string[];
  /** What was let go; null when nothing was. */
  notice: LookAlikeNotice | null;
}

/**
 * The zoom stack and the marks as they stand in `root`. The stack is cut
 * at its first entry that can't be told apart any more, and goes on with
 * the folder that holds that item; a mark that can't is taken off. Both
 * come back unchanged (the same arrays) when nothing was let go. Entries
 * and marks that are merely missing stay, as for an item deleted.
 */
export function settleLookAlikes(
  root: Listed,
  stack: readonly string[],
  marked: readonly string[],
  separator: string = pathSeparator,
): Settled {
  let back: string | null = null;
  let alike = false;
  let nextStack = stack;
  for (let i = 0; i < stack.length; i++) {
    const where = whereIs(root, stack[i], separator);
    if (where.kind !== "unsure") continue;
    back = where.path;
    alike = where.alike;
    const kept = stack.slice(0, i);
    const inRoot = where.holder === root.name;
    nextStack = inRoot || kept.at(-1) === where.holder ? kept : [...kept, where.holder];
    break;
  }
  const unmarked = marked.filter((path) => whereIs(root, path, separator).kind === "unsure");
  const nextMarked = unmarked.length === 0 ? marked : marked.filter((path) => !unmarked.includes(path));
  const notice = back === null && unmarked.length === 0 ? null : { back, unmarked, alike: alike || unmarked.length > 0 };
  return { stack: nextStack, marked: nextMarked, notice };
}

/**
 * Why a mark on `path` can't be made in `root`: the notice a poll gives on
 * taking such a mark off; null when it can stand. A menu opened before the
 * item's look-alike came still offers the mark, and no later poll may come
 * to take it off.
 */
export function refusedMark(root: Listed, path: string, separator: string = pathSeparator): LookAlikeNotice | null {
  return settleLookAlikes(root, [], [path], separator).notice;
}

/** A new notice over one not yet closed: the view's latest move, and every mark taken off. */
export function addNotice(was: LookAlikeNotice | null, next: LookAlikeNotice): LookAlikeNotice {
  if (was === null) return next;
  return {
    back: next.back ?? was.back,
    unmarked: [...was.unmarked, ...next.unmarked.filter((p) => !was.unmarked.includes(p))],
    alike: was.alike || next.alike,
  };
}
