import { i18n } from "../i18n";
import { errorText } from "../ui/errorText";

// The codes that have a message of their own; every other failure reads as
// "couldn't be loaded".
const ownMessages = new Set([
  "ai_provider_failed",
  "ai_unavailable",
  "ai_busy",
  "ai_not_in_scan",
  "ai_same_name",
  "ai_same_name_folder",
  "ai_scan_in_progress",
  "ai_hidden",
  "ai_rate_limited",
]);

/** The message of a failed `ai_insights` call. */
export function aiErrorMessage(e: unknown): string {
  const code = errorText(e).trim();
  return i18n.t(`ai.errors.${ownMessages.has(code) ? code : "ai_provider_failed"}`);
}
