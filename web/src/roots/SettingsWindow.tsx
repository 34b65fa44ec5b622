import { useTranslation } from "react-i18next";
import { usePreferencesSync } from "../theme/usePreferencesSync";

/** The root of the settings window; its screen arrives with the settings. */
export function SettingsWindow() {
  usePreferencesSync();
  const { t } = useTranslation();
  return (
    <div className="settings-window">
      <div className="settings-body">
        <h1 className="settings-section">{t("settings.title")}</h1>
      </div>
    </div>
  );
}
