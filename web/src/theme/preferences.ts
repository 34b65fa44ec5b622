// The two user preferences, language and theme, and how a change reaches
// every window: the "preferences-changed" event, backed by storage events.
import { i18n } from "../i18n/i18n";
import { languageStorageKey } from "../i18n/languageKey";
import { normalizeLanguage } from "../i18n/languages";
import { emit } from "../shell/event";
import { invoke } from "../shell/ipc";
import { isBrowserMode } from "../platform";
import { setTheme, type Theme } from "./theme";

export { languageStorageKey };
export const preferencesEvent = "preferences-changed";

export type PreferencesPayload = { language: string } | { theme: Theme };

export async function broadcastPreferences(payload: PreferencesPayload): Promise<void> {
  if (isBrowserMode) return;
  await emit(preferencesEvent, payload);
}

export async function setLanguage(code: string): Promise<void> {
  const language = normalizeLanguage(code);
  try {
    window.localStorage.setItem(languageStorageKey, language);
  } catch {
    // Storage refused: the language holds for this page only.
  }
  await i18n.changeLanguage(language);
  await broadcastPreferences({ language });
}

export async function setThemePreference(theme: Theme): Promise<void> {
  setTheme(theme);
  await broadcastPreferences({ theme });
}

export async function openSettingsWindow(): Promise<void> {
  if (isBrowserMode) {
    window.open("/?settings", "quillmere-settings", "width=490,height=610");
    return;
  }
  await invoke("open_settings");
}

/** Applies a "preferences-changed" payload; anything malformed is ignored. */
export function applyPreferencesPayload(payload: unknown): void {
  if (payload === null || typeof payload !== "object") return;
  const p = payload as Record<string, unknown>;
  if (typeof p.language === "string" && p.language !== "") {
    void i18n.changeLanguage(normalizeLanguage(p.language));
  }
  if (p.theme === "light" || p.theme === "dark") setTheme(p.theme);
}
