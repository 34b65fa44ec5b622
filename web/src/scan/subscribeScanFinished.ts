import { listen } from "../shell";
import { isBrowserMode } from "../ui/platform";

/**
 * Calls `callback` whenever the back end reports the end of a scan. Browser
 * mode has no such event. The shell's listen is asynchronous: the returned
 * function removes the listener as soon as it is in place.
 */
export function subscribeScanFinished(callback: () => void): () => void {
  if (isBrowserMode) return () => {};
  let removed = false;
  let unlisten: (() => void) | undefined;
  listen("scan-finished", () => {
    if (!removed) callback();
  }).then(
    (un) => {
      if (removed) un();
      else unlisten = un;
    },
    (e: unknown) => console.warn("listening for the end of the scan failed", e),
  );
  return () => {
    removed = true;
    unlisten?.();
  };
}
