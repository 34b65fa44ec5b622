export { effectiveTheme, setTheme, subscribeTheme, themeStorageKey } from "./theme";
export type { Theme } from "./theme";
export { useTheme } from "./useTheme";
