import { useCallback } from "react";
import { startScan, useSessionStore } from "./session";

/**
 * Starts a first scan of `path` (else the chosen root). Re-initialising the
 * root already loaded starts no new scan record. Rejects with the back end's
 * error, whose text is left in configuringErrorState.
 */
export function useStartScan(): (path?: string) => Promise<void> {
  const store = useSessionStore();
  return useCallback((path?: string) => startScan(store, path), [store]);
}
