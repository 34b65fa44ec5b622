// The two "don't show this again" choices of the clean-up dialogs. Storage
// that refuses to be read or written simply leaves both dialogs on.

export const SKIP_TRASH_CONFIRMATION = "quillmere.skipTrashConfirmation";
export const SKIP_TRASH_RESULT = "quillmere.skipTrashResult";

export type TrashFlag = typeof SKIP_TRASH_CONFIRMATION | typeof SKIP_TRASH_RESULT;

export function readTrashFlag(flag: TrashFlag): boolean {
  try {
    return window.localStorage.getItem(flag) === "true";
  } catch {
    return false;
  }
}

export function setTrashFlag(flag: TrashFlag): void {
  try {
    window.localStorage.setItem(flag, "true");
  } catch {
    // Nothing lasting then: the dialog shows again next time.
  }
}
