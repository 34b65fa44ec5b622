import type { HideRefusal } from "../core/store";
import { i18n } from "../i18n";
import { trashContext } from "./trashContext";

/** Why an item can't be hidden, as the label of its refused hide button and menu entry. */
export function hideRefusalText(refusal: HideRefusal): string {
  const reason = i18n.t(`trash.reason.${refusal}`, { context: trashContext });
  return i18n.t("hidden.cantHide", { reason });
}
