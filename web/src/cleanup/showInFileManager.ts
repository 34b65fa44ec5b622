import type { TFunction } from "i18next";
import { backendApi, nativeUi } from "../api";
import { isSameName, translateBackendError } from "../scan/translateBackendError";
import { errorText } from "../ui/errorText";

/**
 * Shows an item in the file manager. The one refusal worth a dialog is an
 * item the back end cannot tell from another that shows the same name, or
 * behind a folder that does (names that are not UTF-8 read U+FFFD): the
 * user can rename one.
 * Other failures are the file manager's to show.
 */
export function showInFileManager(path: string, t: TFunction): Promise<void> {
  return backendApi.openPath(path).catch((e: unknown) => {
    const text = errorText(e);
    if (isSameName(text)) void nativeUi.showError(translateBackendError(text, t));
    else console.warn("showing the item failed", e);
  });
}
