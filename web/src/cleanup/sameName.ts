import { errorText } from "../ui/errorText";

/**
 * Whether an item command was refused because another item of the folder
 * shows the same name (names that are not UTF-8 read U+FFFD), so the back
 * end cannot tell which one the page means.
 */
export function isSameName(e: unknown): boolean {
  return errorText(e) === "same_name";
}
