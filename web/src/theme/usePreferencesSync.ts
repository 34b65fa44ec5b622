import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { i18n } from "../i18n/i18n";
import { normalizeLanguage } from "../i18n/languages";
import { listenUntilRemoved } from "../shell/event";
import { invoke } from "../shell/ipc";
import { isBrowserMode, isMac } from "../platform";
import { applyPreferencesPayload, languageStorageKey, openSettingsWindow, preferencesEvent } from "./preferences";

/**
 * Keeps this window in step with preference changes made in any other one,
 * opens the settings on Ctrl+comma and keeps the native menu's titles in the
 * current language.
 */
export function usePreferencesSync(): void {
  const { t } = useTranslation();

  useEffect(() => {
    const onStorage = (e: StorageEvent) => {
      if (e.key === languageStorageKey && e.newValue) {
        void i18n.changeLanguage(normalizeLanguage(e.newValue));
      }
    };
    window.addEventListener("storage", onStorage);

    const stopListening = isBrowserMode
      ? null
      : listenUntilRemoved<unknown>(
          preferencesEvent,
          (e) => applyPreferencesPayload(e.payload),
          (e: unknown) => console.warn("couldn't listen to preference changes:", e),
        );

    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.key === ",") {
        e.preventDefault();
        openSettingsWindow().catch((err: unknown) => console.warn("couldn't open the settings:", err));
      }
    };
    window.addEventListener("keydown", onKey);

    return () => {
      window.removeEventListener("storage", onStorage);
      window.removeEventListener("keydown", onKey);
      stopListening?.();
    };
  }, []);

  useEffect(() => {
    if (isBrowserMode) return;
    invoke("update_settings_menu", {
      title: t("settings.title"),
      menuTitle: t("settings.menu"),
      updatesTitle: isMac ? t("updates.menu", { context: "mac" }) : t("updates.menu"),
    }).catch((e: unknown) => console.warn("update_settings_menu failed:", e));
  }, [t]);
}
