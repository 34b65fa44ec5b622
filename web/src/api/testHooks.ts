// Hooks a test script may place on the window to stand in for native UI.
// They are honoured only in test builds (Vite mode "e2e" for the browser
// rig, "test" under Vitest); in the shipped build the mode is a constant,
// so the hook lookups below are dropped from the bundle altogether.

/** One entry an item's context menu would show. */
export interface E2eMenuEntry {
  text: string;
  enabled: boolean;
  action: () => void;
  destructive?: boolean;
  separatorAfter?: boolean;
  ai?: boolean;
}

export type E2eMenuHook = (path: string, kind: string, entries: E2eMenuEntry[]) => void;

/** Answers the chosen folder; an empty answer means the user cancelled. */
export type E2ePickFolderHook = (defaultPath: string) => string | null | undefined | Promise<string | null | undefined>;

declare global {
  interface Window {
    __QUILLMERE_E2E_MENU__?: E2eMenuHook;
    __QUILLMERE_E2E_PICK_FOLDER__?: E2ePickFolderHook;
    __QUILLMERE_E2E_NOTIFY_PERMISSION__?: string;
    /** The self-updater's answer to a check, which browser mode has no back end for. */
    __QUILLMERE_E2E_UPDATE_CHECK__?: unknown;
    /** Answers whether the named screen throws as it draws, to show what a fault in it does. */
    __QUILLMERE_E2E_DRAW_FAILS__?: (screen: string) => boolean;
    /** Receives each usage event, which browser mode sends nowhere. */
    __QUILLMERE_E2E_ANALYTICS__?: (event: { name: string; properties: Record<string, unknown> }) => void;
  }
}

// The mode test is written out at each use (not behind a helper) so the
// bundler folds it to a constant and drops the code it guards.
export function testHooksEnabled(): boolean {
  return import.meta.env.MODE === "e2e" || import.meta.env.MODE === "test";
}

/** The context-menu hook, when set in a test build. */
export function menuHook(): E2eMenuHook | undefined {
  if (import.meta.env.MODE !== "e2e" && import.meta.env.MODE !== "test") return undefined;
  if (typeof window === "undefined") return undefined;
  const hook = window.__QUILLMERE_E2E_MENU__;
  return typeof hook === "function" ? hook : undefined;
}

/** The folder-picker hook, when set in a test build. */
export function pickFolderHook(): E2ePickFolderHook | undefined {
  if (import.meta.env.MODE !== "e2e" && import.meta.env.MODE !== "test") return undefined;
  if (typeof window === "undefined") return undefined;
  const hook = window.__QUILLMERE_E2E_PICK_FOLDER__;
  return typeof hook === "function" ? hook : undefined;
}

/**
 * The notification permission a browser-mode test asked for, if any. Read
 * only in browser mode, where no back end owns the permission.
 */
export function notifyPermissionHook(): string | undefined {
  if (typeof window === "undefined") return undefined;
  const value = window.__QUILLMERE_E2E_NOTIFY_PERMISSION__;
  return typeof value === "string" ? value : undefined;
}

/** The update check's answer a browser-rig test set, when set in a test build. */
export function updateCheckHook(): unknown {
  if (import.meta.env.MODE !== "e2e" && import.meta.env.MODE !== "test") return undefined;
  if (typeof window === "undefined") return undefined;
  return window.__QUILLMERE_E2E_UPDATE_CHECK__ ?? undefined;
}

/** Whether a test build was asked to make `screen` throw as it draws. */
export function drawFailsHook(screen: string): boolean {
  if (import.meta.env.MODE !== "e2e" && import.meta.env.MODE !== "test") return false;
  if (typeof window === "undefined") return false;
  const hook = window.__QUILLMERE_E2E_DRAW_FAILS__;
  return typeof hook === "function" && hook(screen) === true;
}

/** Where a test build hands the usage events that browser mode sends nowhere, when a test asked for them. */
export function analyticsHook(): ((event: { name: string; properties: Record<string, unknown> }) => void) | undefined {
  if (import.meta.env.MODE !== "e2e" && import.meta.env.MODE !== "test") return undefined;
  if (typeof window === "undefined") return undefined;
  const hook = window.__QUILLMERE_E2E_ANALYTICS__;
  return typeof hook === "function" ? hook : undefined;
}
