// Items that read alike: names that are not UTF-8 arrive with U+FFFD, so two
// children of a folder can arrive under one text. The snapshot sends the
// bytes of such children's names, and the page tells them apart by those,
// never by their place in the listing, which changes from poll to poll.
// Kept apart from the layout: the tree poll, in the start screen's script,
// reads keys too, built by the same rule.
import type { TreeSnapshot } from "../api/types";
import { pathSeparator } from "../platform";

/** A child's full path: no separator doubled when the parent already ends in one. */
export function childPath(parent: string, name: string, separator: string = pathSeparator): string {
  return parent.endsWith(separator) ? parent + name : parent + separator + name;
}

/** The key of an item that reads like another of its folder: the key it would have alone, U+0000 (in no name or path) and its mark. */
export function twinKey(key: string, mark: string): string {
  return `${key}\u0000${mark}`;
}

/** The key of a folder's child: its path below the folder's key, with its mark (see twinMarks) when it has one. */
export function childKey(parentKey: string, name: string, mark: string | null, separator: string = pathSeparator): string {
  const key = childPath(parentKey, name, separator);
  return mark === null ? key : twinKey(key, mark);
}

/** Twins' marks are hex digits; whatever else follows a U+0000 (a group's suffix) is no mark. */
export const TWIN_MARK = /^[0-9a-f]+$/;

/**
 * For each child, the mark that tells it from the children that read like
 * it, null for one that reads like no other; null when no child has a mark.
 * A child the back end sent with its name's bytes has a mark even when its
 * look-alike is not listed: its key then stays the same when that one comes.
 */
export function twinMarks(children: readonly Pick<TreeSnapshot, "name" | "name_bytes">[]): (string | null)[] | null {
  let marked = false;
  const counts = new Map<string, number>();
  for (const child of children) {
    if (child.name_bytes !== undefined) marked = true;
    counts.set(child.name, (counts.get(child.name) ?? 0) + 1);
  }
  if (!marked && counts.size === children.length) return null;
  const places = new Map<string, number>();
  return children.map((child) => {
    if (child.name_bytes !== undefined) return child.name_bytes;
    if (counts.get(child.name) === 1) return null;
    // Read alike but sent without their bytes: only the place keeps their keys apart.
    const n = (places.get(child.name) ?? 0) + 1;
    places.set(child.name, n);
    return String(n);
  });
}
