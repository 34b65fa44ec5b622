// The theme service of this page: the stored choice (or none, which follows
// the system's colour scheme), the document's data-theme attribute, the
// listeners, and the native windows' theme through the back end.
import { invoke } from "../shell/ipc";
import { isBrowserMode } from "../platform";
import { darkSchemeQuery, themeStorageKey } from "./themeKeys";

export { themeStorageKey };
export type Theme = "light" | "dark";

function readStoredChoice(): Theme | null {
  try {
    const v = window.localStorage.getItem(themeStorageKey);
    return v === "light" || v === "dark" ? v : null;
  } catch {
    return null;
  }
}

function systemQuery(): MediaQueryList | null {
  try {
    return typeof window.matchMedia === "function" ? window.matchMedia(darkSchemeQuery) : null;
  } catch {
    return null;
  }
}

let choice: Theme | null = readStoredChoice();
const listeners = new Set<() => void>();
const query = systemQuery();

export function effectiveTheme(): Theme {
  if (choice) return choice;
  return query?.matches ? "dark" : "light";
}

function applyTheme(): void {
  document.documentElement.setAttribute("data-theme", effectiveTheme());
  for (const cb of [...listeners]) cb();
  if (!isBrowserMode) {
    invoke("set_app_theme", { theme: choice }).catch((e: unknown) => {
      console.warn("set_app_theme failed:", e);
    });
  }
}

export function setTheme(next: Theme): void {
  choice = next;
  try {
    window.localStorage.setItem(themeStorageKey, next);
  } catch {
    // Storage refused: the choice holds for this page only.
  }
  applyTheme();
}

/** Calls `cb` after every application of the theme; returns the remover. */
export function subscribeTheme(cb: () => void): () => void {
  // A wrapper per subscription, so the same callback may subscribe twice.
  const entry = () => cb();
  listeners.add(entry);
  return () => {
    listeners.delete(entry);
  };
}

query?.addEventListener?.("change", () => {
  if (!choice) applyTheme();
});

window.addEventListener("storage", (e: StorageEvent) => {
  // A null key reports the whole storage cleared.
  if (e.key === themeStorageKey || e.key === null) {
    choice = readStoredChoice();
    applyTheme();
  }
});

applyTheme();
