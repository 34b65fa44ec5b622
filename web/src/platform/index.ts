// Platform constants, read once from the web view when the script loads.
// On Linux every platform test is false: "/" paths, "Ctrl", "file manager".
import { isShell } from "../shell/ipc";

const userAgent = typeof navigator === "undefined" ? "" : navigator.userAgent;

export const isWindows: boolean = userAgent.includes("Win");
export const isMac: boolean = userAgent.includes("Mac");
/** The page runs in an ordinary browser: the shell's IPC global is absent. */
export const isBrowserMode: boolean = !isShell();
export const pathSeparator: string = isWindows ? "\\" : "/";
export const defaultScanRoot: string = isWindows ? "C:\\" : "/";
export const modifierKeyLabel: string = isMac ? "⌘ Cmd" : "Ctrl";
export const fileManagerLabelKey: string = isMac
  ? "fileManager.finder"
  : isWindows
    ? "fileManager.explorer"
    : "fileManager.other";
