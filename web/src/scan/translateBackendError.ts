import type { TFunction } from "i18next";

// The back end's refusal texts that have a translated message.
const KEYS = new Map<string, string>([
  ["path doesn't exist", "errors.pathNotFound"],
  ["wait until the scan finishes", "errors.scanRunning"],
  ["already moving files to the Trash", "errors.alreadyTrashing"],
]);

/** The translated message of a known refusal; any other text unchanged. */
export function translateBackendError(text: string, t: TFunction | ((key: string) => string)): string {
  const key = KEYS.get(text.trim());
  return key === undefined ? text : (t as (key: string) => string)(key);
}
