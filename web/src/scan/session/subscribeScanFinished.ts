import { listenUntilRemoved } from "../../shell";
import { isBrowserMode } from "../../platform";

/**
 * Calls `callback` whenever the back end reports the end of a scan. Browser
 * mode has no such event. The shell's listen is asynchronous: the returned
 * function removes the listener as soon as it is in place.
 */
export function subscribeScanFinished(callback: () => void): () => void {
  if (isBrowserMode) return () => {};
  return listenUntilRemoved("scan-finished", () => callback(), (e: unknown) =>
    console.warn("listening for the end of the scan failed", e),
  );
}
