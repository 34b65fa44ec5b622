// The settings window's root is the settings screen itself.
export { SettingsWindow } from "../settings/SettingsWindow";
