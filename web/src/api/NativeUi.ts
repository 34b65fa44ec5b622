import type { Image, Menu } from "../shell/menu";
import type { E2eMenuEntry } from "./testHooks";

/** One entry of a menu the page asks for. */
export type MenuChoice = E2eMenuEntry;

export interface MenuRequest {
  /** The item the menu is for, and its kind ("folder", "file", "files"). */
  path: string;
  kind: string;
  entries: MenuChoice[];
  /** A logical position of the current window. */
  at: { x: number; y: number };
  /** The icon of a destructive entry; asked for only when a native menu is built. */
  destructiveIcon: () => Promise<Image | null>;
}

/**
 * The desktop's own UI the page calls on: the folder picker, context menus
 * and error messages. The shell implements it; test builds swap in one that
 * hands these to the test script, so product code never asks which build it
 * is in.
 */
export interface NativeUi {
  /** The chosen folder, or null when the user cancelled; rejects when the picker failed. */
  pickFolder(defaultPath: string): Promise<string | null>;
  /** Shows the menu until it closes and runs the chosen entry; answers the native menu when one was shown. */
  showMenu(request: MenuRequest): Promise<Menu | undefined>;
  /** Shows an error message; never rejects. */
  showError(text: string): Promise<void>;
  /** The notification permission in an ordinary browser, where no back end owns it. */
  browserNotificationPermission(): string;
}
