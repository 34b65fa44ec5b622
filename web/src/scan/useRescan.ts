import { useCallback } from "react";
import { rescan, useSessionStore } from "./session";

/**
 * Rescans one folder of the current scan, or the whole root for null or the
 * root's own path. Never rejects: a failure goes to scanErrorAtom.
 */
export function useRescan(): (path: string | null) => Promise<void> {
  const store = useSessionStore();
  return useCallback((path: string | null) => rescan(store, path), [store]);
}
