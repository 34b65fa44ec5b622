export { effectiveTheme, setTheme, subscribeTheme, themeStorageKey } from "./theme";
export type { Theme } from "./theme";
export { useTheme } from "./useTheme";
export {
  applyPreferencesPayload,
  broadcastPreferences,
  languageStorageKey,
  openSettingsWindow,
  preferencesEvent,
  setLanguage,
  setThemePreference,
} from "./preferences";
export type { PreferencesPayload } from "./preferences";
export { usePreferencesSync } from "./usePreferencesSync";
