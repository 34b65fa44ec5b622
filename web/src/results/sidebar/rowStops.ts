// The contents list is a single Tab stop: one row at a time takes part in
// the tab order, the one focused last in that folder, else the first; the
// arrows, Home and End walk the rest. The last focused row is kept per
// folder, so that the list still starts there after a tab switch or a trip
// into a subfolder and back.
import { useCallback, useState } from "react";
import { inPlaceOf } from "../../ui/focusOwner";

/** Rows and folders by their items' keys. */
export interface LastFocused {
  path: string;
  /** The folder's rows as listed when it was focused, for when it has gone since. */
  order: readonly string[];
}

export interface RowStops {
  lastFocused: (folder: string) => LastFocused | undefined;
  remember: (folder: string, row: LastFocused) => void;
}

/**
 * The key of the row that takes Tab: the last focused one while it is
 * listed; when it has gone (moved to the trash, hidden, rescanned away) the
 * row that focus would have landed on in its place, by the focus owner's
 * rule over the rows as listed when it was focused; with no memory, or none
 * of them left, the first row.
 */
export function rowStop(rows: readonly { key: string }[], last: LastFocused | undefined): string | null {
  if (rows.length === 0) return null;
  if (!last) return rows[0].key;
  const listed = new Set(rows.map((r) => r.key));
  if (listed.has(last.path)) return last.path;
  const instead = inPlaceOf(last.order, last.order.indexOf(last.path), (p) => (listed.has(p) ? p : null));
  return instead ?? rows[0].key;
}

const sameOrder = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((p, i) => p === b[i]);

export function useRowStops(): RowStops {
  const [memory, setMemory] = useState<ReadonlyMap<string, LastFocused>>(() => new Map());
  const lastFocused = useCallback((folder: string) => memory.get(folder), [memory]);
  const remember = useCallback((folder: string, row: LastFocused) => {
    setMemory((m) => {
      const was = m.get(folder);
      if (was?.path === row.path && sameOrder(was.order, row.order)) return m;
      return new Map(m).set(folder, row);
    });
  }, []);
  return { lastFocused, remember };
}
