// The contents list is a single Tab stop: one row at a time takes part in
// the tab order, the one focused last in that folder, else the first; the
// arrows, Home and End walk the rest. The last focused row is kept per
// folder, so that the list still starts there after a tab switch or a trip
// into a subfolder and back.
import { useCallback, useState } from "react";

export interface LastFocused {
  path: string;
  /** Its place in the list when focused, for when it has gone since. */
  index: number;
}

export interface RowStops {
  lastFocused: (folder: string) => LastFocused | undefined;
  remember: (folder: string, row: LastFocused) => void;
}

/**
 * The path of the row that takes Tab: the last focused one while it is
 * listed; when it has gone (moved to the trash, hidden, rescanned away) the
 * row now at its place, or the last row; with no memory, the first row.
 */
export function rowStop(rows: readonly { fullPath: string }[], last: LastFocused | undefined): string | null {
  if (rows.length === 0) return null;
  if (!last) return rows[0].fullPath;
  if (rows.some((r) => r.fullPath === last.path)) return last.path;
  return rows[Math.min(last.index, rows.length - 1)].fullPath;
}

export function useRowStops(): RowStops {
  const [memory, setMemory] = useState<ReadonlyMap<string, LastFocused>>(() => new Map());
  const lastFocused = useCallback((folder: string) => memory.get(folder), [memory]);
  const remember = useCallback((folder: string, row: LastFocused) => {
    setMemory((m) => {
      const was = m.get(folder);
      if (was?.path === row.path && was.index === row.index) return m;
      return new Map(m).set(folder, row);
    });
  }, []);
  return { lastFocused, remember };
}
