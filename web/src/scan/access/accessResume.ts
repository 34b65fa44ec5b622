// The view saved before the system's access guidance opens, so that the scan
// and the user's place in it come back after the application is reopened.
import { atom } from "recoil";
import { isSameOrInside } from "../../core/store/paths";

export const ACCESS_RESUME_KEY = "quillmere.access-resume.v1";
export const ACCESS_GUIDANCE_STARTED = "quillmere-access-guidance-started";
export const ACCESS_GUIDANCE_CANCELLED = "quillmere-access-guidance-cancelled";
/** Longer saved texts are ignored rather than parsed. */
export const ACCESS_RESUME_MAX_LENGTH = 100_000;

/** The access guidance has been started in this page and its result is awaited. */
export const pendingAccess = atom<boolean>({ key: "pendingAccess", default: false });

export interface AccessResumeView {
  root: string;
  stack: string[];
  ignored: string[];
  target?: string;
}

/** The path is the root or lies inside it. */
function withinRoot(path: unknown, root: string): boolean {
  return typeof path === "string" && isSameOrInside(path, root, "/");
}

/** The saved view when its text is a valid one; null otherwise. */
export function parseAccessResume(text: string | null): AccessResumeView | null {
  if (text === null || text.length > ACCESS_RESUME_MAX_LENGTH) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (value === null || typeof value !== "object" || Array.isArray(value)) return null;
  const { root, stack, ignored, target } = value as Record<string, unknown>;
  if (typeof root !== "string" || !root.startsWith("/")) return null;
  if (!Array.isArray(stack) || !Array.isArray(ignored)) return null;
  if (!stack.every((p) => withinRoot(p, root)) || !ignored.every((p) => withinRoot(p, root))) return null;
  if (target !== undefined && !withinRoot(target, root)) return null;
  const view: AccessResumeView = { root, stack: stack as string[], ignored: ignored as string[] };
  if (target !== undefined) view.target = target as string;
  return view;
}

export function readAccessResume(): AccessResumeView | null {
  try {
    return parseAccessResume(window.localStorage.getItem(ACCESS_RESUME_KEY));
  } catch {
    return null;
  }
}

/** Writes the view without telling anyone; a failing write is logged. */
export function writeAccessResume(view: AccessResumeView): void {
  try {
    window.localStorage.setItem(ACCESS_RESUME_KEY, JSON.stringify(view));
  } catch (e) {
    console.warn("could not save the view for after access guidance", e);
  }
}

/** Writes the view and tells the page that the guidance has started. */
export function saveAccessResume(view: AccessResumeView): void {
  writeAccessResume(view);
  window.dispatchEvent(new Event(ACCESS_GUIDANCE_STARTED));
}

/** Removes the saved view and tells the page that the guidance is over. */
export function clearAccessResume(): void {
  try {
    window.localStorage.removeItem(ACCESS_RESUME_KEY);
  } catch {
    // Nothing stored that could be removed.
  }
  window.dispatchEvent(new Event(ACCESS_GUIDANCE_CANCELLED));
}
