import { useCallback, useEffect, useState, type ChangeEvent } from "react";
import { useTranslation } from "react-i18next";
import { useScreenTracking } from "../analytics/useScreenTracking";
import { backendApi } from "../api/backend";
import { useSandboxed } from "../core/backend/sandboxed";
import { normalizeLanguage } from "../i18n/languages";
import { writeText } from "../shell/clipboard";
import { currentWindow } from "../shell/window";
import { setLanguage, setThemePreference } from "../theme/preferences";
import type { Theme } from "../theme/theme";
import { usePreferencesSync } from "../theme/usePreferencesSync";
import { useTheme } from "../theme/useTheme";
import { BrandLogo } from "../ui/BrandLogo";
import { Button } from "../ui/Button";
import { isBrowserMode } from "../ui/platform";
import { useBusyButton } from "../ui/useBusyButton";
import {
  DocumentIcon,
  LanguageIcon,
  MoonIcon,
  ShareIcon,
  ShieldIcon,
  StarIcon,
  SunIcon,
  SupportIcon,
  ThemeIcon,
} from "./icons";
import { languageOptions } from "./languageOptions";
import { privacyAddress, reviewPageAddress, storePageAddress, supportAddress, termsAddress } from "./links";
import { SettingsAction } from "./SettingsAction";
import "./SettingsWindow.css";

/** The outcome of the last link or share action, shown under the links. */
export type SettingsMessage = "openError" | "copied" | "copyError";

export const appVersion: string = __APP_VERSION__;

async function copyToClipboard(text: string): Promise<void> {
  if (!isBrowserMode) return writeText(text);
  if (!navigator.clipboard) throw new Error("the clipboard is not available");
  return navigator.clipboard.writeText(text);
}

/** The settings window: language, theme, the application's links and its version. */
export function SettingsWindow() {
  const { t, i18n } = useTranslation();
  // The back end records each showing of the window; this page lives on
  // while it is hidden, so it would count only the first.
  useScreenTracking(null);
  usePreferencesSync();
  const theme = useTheme();
  const [message, setMessage] = useState<SettingsMessage | null>(null);
  const [languagePending, setLanguagePending] = useState(false);
  // Unknown or unanswered counts as an ordinary build: no store review link.
  const sandboxed = useSandboxed(false) === true;

  const close = useCallback(() => {
    if (isBrowserMode) {
      window.close();
      return;
    }
    setMessage(null);
    currentWindow.hide().catch((e: unknown) => console.warn("couldn't hide the settings:", e));
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") close();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [close]);

  const openLink = (address: string) => {
    setMessage(null);
    backendApi.openPath(address).catch(() => setMessage("openError"));
  };

  const share = () => {
    setMessage(null);
    copyToClipboard(storePageAddress).then(
      () => setMessage("copied"),
      () => setMessage("copyError"),
    );
  };

  // Unavailable while a change is pending, but a list that holds focus
  // keeps it, as the main window's busy buttons do.
  const languageList = useBusyButton<HTMLSelectElement>(languagePending);

  const changeLanguage = async (e: ChangeEvent<HTMLSelectElement>) => {
    // Kept focused, the list still takes keys: one change at a time.
    if (languagePending) return;
    setLanguagePending(true);
    try {
      await setLanguage(e.target.value);
    } catch (err) {
      console.warn("couldn't synchronize preferences", err);
    } finally {
      setLanguagePending(false);
    }
  };

  const chooseTheme = (next: Theme) => {
    setThemePreference(next).catch((err: unknown) => console.warn("couldn't synchronize preferences", err));
  };

  const language = normalizeLanguage(i18n.resolvedLanguage ?? i18n.language ?? "en");

  return (
    <main className="settings-window" aria-label={t("settings.title")}>
      {isBrowserMode && (
        <header className="settings-browser-title">
          <h1 className="settings-browser-heading">{t("settings.title")}</h1>
        </header>
      )}
      <div className="settings-body">
        <h2 className="settings-section">{t("settings.preferences")}</h2>
        <div className="settings-pref">
          <label className="settings-label" htmlFor="settings-language">
            <LanguageIcon />
            <span>{t("settings.language")}</span>
          </label>
          <select
            id="settings-language"
            value={language}
            {...languageList}
            onChange={(e) => void changeLanguage(e)}
          >
            {languageOptions.map((o) => (
              <option key={o.code} value={o.code} lang={o.code}>
                {o.label}
              </option>
            ))}
          </select>
        </div>
        <div className="settings-pref">
          <span className="settings-label">
            <ThemeIcon />
            <span>{t("settings.theme")}</span>
          </span>
          <div className="settings-theme" role="group" aria-label={t("settings.theme")}>
            <button type="button" aria-pressed={theme === "light"} onClick={() => chooseTheme("light")}>
              <SunIcon />
              <span>{t("settings.light")}</span>
            </button>
            <button type="button" aria-pressed={theme === "dark"} onClick={() => chooseTheme("dark")}>
              <MoonIcon />
              <span>{t("settings.dark")}</span>
            </button>
          </div>
        </div>

        <h2 className="settings-section settings-app-heading">{t("settings.app")}</h2>
        {sandboxed && (
          <SettingsAction
            label={t("settings.rate")}
            icon={<StarIcon />}
            address={reviewPageAddress}
            onClick={() => openLink(reviewPageAddress)}
          />
        )}
        <SettingsAction label={t("settings.share")} icon={<ShareIcon />} address={null} onClick={share} />
        <SettingsAction
          label={t("settings.support")}
          icon={<SupportIcon />}
          address={supportAddress}
          onClick={() => openLink(supportAddress)}
        />
        {message && (
          <p
            className={`settings-message ${message === "copied" ? "settings-message-done" : "settings-message-error"}`}
            role="status"
          >
            {t(`settings.${message}`)}
          </p>
        )}

        <h2 className="settings-section settings-app-heading">{t("settings.legal")}</h2>
        <SettingsAction
          label={t("settings.terms")}
          icon={<DocumentIcon />}
          address={termsAddress}
          pending={termsAddress === ""}
          onClick={() => openLink(termsAddress)}
        />
        <SettingsAction
          label={t("settings.privacy")}
          icon={<ShieldIcon />}
          address={privacyAddress}
          pending={privacyAddress === ""}
          onClick={() => openLink(privacyAddress)}
        />
      </div>
      <footer className="settings-footer">
        <div className="settings-version">
          <BrandLogo size={20} />
          <span>{t("app.version", { version: appVersion })}</span>
        </div>
        <Button onClick={close}>{t("settings.done")}</Button>
      </footer>
    </main>
  );
}
