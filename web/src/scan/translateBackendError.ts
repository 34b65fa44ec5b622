import type { TFunction } from "i18next";

// The back end's refusals of a path that reads like more than one item
// (names that are not UTF-8 read U+FFFD): beside the item, or a folder on
// the way.
const SAME_NAME_KEYS = new Map<string, string>([
  ["same_name", "fileActions.sameName"],
  ["same_name_folder", "fileActions.sameNameFolder"],
]);

// The back end's refusal texts that have a translated message.
const KEYS = new Map<string, string>([
  ...SAME_NAME_KEYS,
  ["path doesn't exist", "errors.pathNotFound"],
  ["wait until the scan finishes", "errors.scanRunning"],
  ["already moving files to the Trash", "errors.alreadyTrashing"],
]);

/** Whether `text` refuses a path that reads like more than one item. */
export function isSameName(text: string): boolean {
  return SAME_NAME_KEYS.has(text.trim());
}

/** The translated message of a known refusal; any other text unchanged. */
export function translateBackendError(text: string, t: TFunction | ((key: string) => string)): string {
  const key = KEYS.get(text.trim());
  return key === undefined ? text : (t as (key: string) => string)(key);
}
