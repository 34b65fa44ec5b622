import type { Refusal } from "../api";
import { i18n } from "../i18n";
import { trashContext } from "./trashContext";

/** Why the back end refuses to move an item, in the user's words. */
export function trashReasonText(refusal: Refusal): string {
  switch (refusal.code) {
    case "error":
      return refusal.message;
    case "managed_app":
      return i18n.t("trash.reason.managed_app", { app: refusal.manager, context: trashContext });
    default:
      return i18n.t(`trash.reason.${refusal.code}`, { context: trashContext });
  }
}
