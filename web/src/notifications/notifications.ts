// Desktop notification and taskbar progress for a finished or running scan.
// The back end owns the permission and sends the notification; none of
// these functions ever rejects or throws.
import { nativeUi } from "../api/backend";
import { invoke } from "../shell/ipc";
import { currentWindow } from "../shell/window";
import { isBrowserMode } from "../platform";

/** "prompt": the user has not decided; "unknown": no usable answer. */
export type NotificationPermissionState = "granted" | "denied" | "prompt" | "unknown";

const permissionStates: ReadonlySet<string> = new Set(["granted", "denied", "prompt", "unknown"]);

function asPermission(value: unknown): NotificationPermissionState {
  return typeof value === "string" && permissionStates.has(value)
    ? (value as NotificationPermissionState)
    : "unknown";
}

async function askPermission(command: string): Promise<NotificationPermissionState> {
  try {
    return asPermission(await invoke(command));
  } catch {
    return "unknown";
  }
}

export async function getNotificationPermission(): Promise<NotificationPermissionState> {
  if (isBrowserMode) return asPermission(nativeUi.browserNotificationPermission());
  return askPermission("notification_permission");
}

export async function requestNotificationPermission(): Promise<NotificationPermissionState> {
  if (isBrowserMode) return "granted";
  return askPermission("request_notification_permission");
}

/** Fire and forget; this desktop has no such page, so failures are expected. */
export function openNotificationSettings(): void {
  if (isBrowserMode) return;
  fireAndForget(() => invoke("open_notification_settings"));
}

/** Sends the scan notification unless the user is looking at the window. */
export async function notifyScanFinished(title: string, body: string): Promise<void> {
  if (isBrowserMode) return;
  try {
    if (await currentWindow.isFocused()) return;
    await invoke("send_scan_notification", { title, body });
  } catch {
    // A notification that cannot be sent is not worth an error.
  }
}

/** A whole percentage shows on the taskbar entry; null clears it. */
export function setTaskbarProgress(percent: number | null): void {
  if (isBrowserMode) return;
  const value =
    percent === null
      ? { status: "none" as const }
      : { status: "normal" as const, progress: Math.min(100, Math.max(0, Math.round(percent) || 0)) };
  fireAndForget(() => currentWindow.setProgressBar(value));
}

function fireAndForget(call: () => Promise<unknown>): void {
  try {
    call().catch(() => {});
  } catch {
    // The shell went away between checks; nothing to show for it.
  }
}
