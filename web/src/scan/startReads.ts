// The start screen's first reads of the back end. The page asks them as its
// script starts (see main.tsx), before its heavier modules load: their
// answers arrive while the rest of the script runs, and the screen's first
// frame can already list the volumes. Light on purpose: only the facade.
import { backendApi } from "../api";
import type { Volume } from "../api";
import { withTimeout } from "../api/withTimeout";
import { EarlyRead } from "../core/backend/earlyRead";
import { READ_LIMIT_MS, sandboxedRead } from "../core/backend/sandboxedRead";
import { getVersion } from "../shell/app";

/** Limit for every back-end call the screen makes when it opens. */
export const START_CALL_LIMIT_MS = READ_LIMIT_MS;

async function listVolumes(): Promise<Volume[]> {
  for (let attempt = 1; attempt <= 2; attempt += 1) {
    try {
      const volumes = await withTimeout(backendApi.volumesList(), START_CALL_LIMIT_MS);
      // For the start-up benchmark: when the answer reached the page's script.
      performance.mark("qm-volumes-answered");
      return volumes;
    } catch (e) {
      console.warn("listing the drives failed", e);
    }
  }
  return [];
}

/** The volumes to offer. */
export const volumesRead = new EarlyRead(listVolumes);
/** The application's version. */
export const versionRead = new EarlyRead(() => getVersion());

/** Asks the volumes, the version and whether the app is sandboxed, now. */
export function askStartReads(): void {
  volumesRead.start();
  versionRead.start();
  sandboxedRead.start();
}
