// The page's one tree poll, as the components that start it see it.
import { useCallback } from "react";
import { pollStorageFigures, restartTreePoll, useSessionStore } from "./session";

export { stopTreePoll, TREE_POLL_INTERVAL_MS } from "./session";

/** Answers the function that (re)starts the tree poll and answers its stop. */
export function useTreePoll(): () => () => void {
  const store = useSessionStore();
  return useCallback(() => restartTreePoll(store), [store]);
}

/** Answers a function that polls until the storage figures measured anew are in. */
export function useStorageFiguresPoll(): () => () => void {
  const store = useSessionStore();
  return useCallback(() => pollStorageFigures(store), [store]);
}
