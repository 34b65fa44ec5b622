// Checks that a file name or path is shown apart from the page's writing
// direction, so that ".local" does not turn into "local." on a
// right-to-left page.
import { FSI, LRI, PDI } from "../../src/ui/bidi";

export type Isolation = "own" | "ltr";

/**
 * How `text` is isolated somewhere under `root` (root included): "own" when
 * it takes the direction of its own first letter (a <bdi>, dir="auto", or
 * FSI…PDI), "ltr" when it is read left to right (dir="ltr" or LRI…PDI),
 * null when it is shown without isolation or not at all. An element counts
 * only when it holds the text alone. Tooltips are not looked at.
 */
export function isolationOf(root: Element, text: string): Isolation | null {
  const candidates = [root, ...root.querySelectorAll("*")];
  for (const el of candidates) {
    if (el.textContent !== text) continue;
    const dir = el.getAttribute("dir");
    if (dir === "ltr") return "ltr";
    if (dir === "auto" || (el.tagName === "BDI" && dir === null)) return "own";
  }
  const shown = root.textContent ?? "";
  if (shown.includes(LRI + text + PDI)) return "ltr";
  if (shown.includes(FSI + text + PDI)) return "own";
  return null;
}
