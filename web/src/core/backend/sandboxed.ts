// Whether the app runs sandboxed: asked of the back end once per store and
// read by every screen that needs it.
import { atom, useRecoilValueLoadable } from "recoil";
import { backendApi } from "../../api";
import { withTimeout } from "../../api/withTimeout";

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

/**
 * The back end's answer; null when it never gave one. Filled by an effect
 * rather than a selector so that each store (each window, each test) asks
 * for itself: a selector's cache outlives its store.
 */
export const sandboxedQuery = atom<boolean | null>({
  key: "sandboxedQuery",
  effects: [
    ({ setSelf, trigger }) => {
      if (trigger === "get") setSelf(askSandboxed());
    },
  ],
});

/** The answer, `fallback` when none came, null while it is being asked. */
export function useSandboxed(fallback: boolean): boolean | null {
  const answer = useRecoilValueLoadable(sandboxedQuery);
  if (answer.state !== "hasValue") return null;
  return answer.contents ?? fallback;
}
