import type { TFunction } from "i18next";
import { backendApi, nativeUi } from "../api";
import { errorText } from "../ui/errorText";

/**
 * Shows an item in the file manager. The one refusal worth a dialog is an
 * item the back end cannot tell from another of its folder that shows the
 * same name (names that are not UTF-8 read U+FFFD): the user can rename one.
 * Other failures are the file manager's to show.
 */
export function showInFileManager(path: string, t: TFunction): Promise<void> {
  return backendApi.openPath(path).catch((e: unknown) => {
    if (errorText(e) === "same_name") void nativeUi.showError(t("fileActions.sameName"));
    else console.warn("showing the item failed", e);
  });
}
