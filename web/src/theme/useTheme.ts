import { useSyncExternalStore } from "react";
import { effectiveTheme, subscribeTheme, type Theme } from "./theme";

/** The effective theme; re-renders the component whenever it is applied. */
export function useTheme(): Theme {
  return useSyncExternalStore(subscribeTheme, effectiveTheme, effectiveTheme);
}
