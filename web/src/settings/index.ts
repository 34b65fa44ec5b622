export { SettingsWindow, appVersion } from "./SettingsWindow";
export type { SettingsMessage } from "./SettingsWindow";
export { SettingsAction } from "./SettingsAction";
export type { SettingsActionProps } from "./SettingsAction";
export { languageOptions } from "./languageOptions";
export type { LanguageOption } from "./languageOptions";
export * from "./links";
