// Whether the app runs sandboxed: asked of the back end once per store and
// read by every screen that needs it.
import { atom, useRecoilValueLoadable } from "recoil";
import { sandboxedRead } from "./sandboxedRead";

export { READ_LIMIT_MS, sandboxedRead } from "./sandboxedRead";

/**
 * The back end's answer; null when it never gave one. Filled by an effect
 * rather than a selector so that each store (each window, each test) asks
 * for itself: a selector's cache outlives its store. An answer that came
 * early is there for the store's first render.
 */
export const sandboxedQuery = atom<boolean | null>({
  key: "sandboxedQuery",
  effects: [
    ({ setSelf, trigger }) => {
      if (trigger !== "get") return;
      const asked = sandboxedRead.take();
      setSelf(asked.answer ? asked.answer.value : asked.promise);
    },
  ],
});

/** The answer, `fallback` when none came, null while it is being asked. */
export function useSandboxed(fallback: boolean): boolean | null {
  const answer = useRecoilValueLoadable(sandboxedQuery);
  if (answer.state !== "hasValue") return null;
  return answer.contents ?? fallback;
}
