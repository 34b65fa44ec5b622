// Whether the app runs sandboxed, as a read of the back end; kept apart from
// the store's atom so the page can ask it before its heavier modules load.
import { backendApi } from "../../api";
import { withTimeout } from "../../api/withTimeout";
import { EarlyRead } from "./earlyRead";

/** Limit for each attempt of a back-end read made while a screen opens. */
export const READ_LIMIT_MS = 6_000;
const ATTEMPTS = 3;

async function askSandboxed(): Promise<boolean | null> {
  for (let attempt = 1; attempt <= ATTEMPTS; attempt += 1) {
    try {
      return (await withTimeout(backendApi.isSandboxed(), READ_LIMIT_MS)) === true;
    } catch (e) {
      console.warn("asking whether the app is sandboxed failed", e);
    }
  }
  return null;
}

/** The question, which the page may ask before its first store does. */
export const sandboxedRead = new EarlyRead(askSandboxed);
