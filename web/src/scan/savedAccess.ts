// Folders a sandboxed build holds a saved grant for. They are restored once
// per page, however often the start screen mounts, and the folder to resume
// goes to the first screen still alive to take it.
import { backendApi } from "../api";
import { withTimeout } from "../api/withTimeout";
import { READ_LIMIT_MS } from "../core/backend";
import { isSameOrInside } from "../core/store/paths";

class SavedAccess {
  private remembered: ReadonlySet<string> = new Set();
  private restoring: Promise<void> | null = null;
  private resume: string | null = null;

  get folders(): ReadonlySet<string> {
    return this.remembered;
  }

  restoreOnce(): Promise<void> {
    this.restoring ??= withTimeout(backendApi.savedAccessRestore(), READ_LIMIT_MS).then(
      (restored) => {
        this.remembered = new Set(restored.paths);
        this.resume = restored.last;
      },
      () => {
        // Nothing restored: every folder goes through the dialog.
      },
    );
    return this.restoring;
  }

  /** The folder to resume, once. */
  takeResume(): string | null {
    const resume = this.resume;
    this.resume = null;
    return resume;
  }

  /** Saves the grant of `folder`; false when the back end could not. */
  async remember(folder: string): Promise<boolean> {
    try {
      await backendApi.savedAccessSave(folder);
    } catch (e) {
      console.warn("couldn't remember folder access", e);
      return false;
    }
    this.remembered = new Set(this.remembered).add(folder);
    return true;
  }

  forget(): void {
    this.remembered = new Set();
    this.restoring = null;
    this.resume = null;
  }
}

export const savedAccess = new SavedAccess();

/** Forgets the remembered folders, as a new page would. */
export function forgetRememberedFolders(): void {
  savedAccess.forget();
}

export function isRemembered(path: string, folders: Iterable<string>): boolean {
  for (const folder of folders) {
    // A folder written with a closing backslash (a drive root) is its own prefix.
    if (isSameOrInside(path, folder, folder.endsWith("\\") ? "\\" : "/")) return true;
  }
  return false;
}
