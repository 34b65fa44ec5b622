// Brings the user's scan and place in it back after the system's access
// guidance, even when the application was restarted meanwhile. On a desktop
// without that guidance no view is ever saved, and this finds nothing to do.
import { useCallback, useEffect, useRef, useState } from "react";
import { useRecoilValue, useSetRecoilState } from "recoil";
import { ignoredAtom, rootAtom, stackAtom } from "../../core/store/atoms";
import { listenUntilRemoved } from "../../shell";
import { errorText } from "../../ui/errorText";
import { isBrowserMode } from "../../platform";
import { rescanAfterAccess, restoreView, useSessionStore } from "../session";
import type { AccessResumeView } from "./accessResume";
import {
  ACCESS_GUIDANCE_CANCELLED,
  ACCESS_GUIDANCE_STARTED,
  clearAccessResume,
  pendingAccess,
  readAccessResume,
  writeAccessResume,
} from "./accessResume";

/** True while a saved view is being restored (the start screen stays hidden). */
export function useAccessResume(): boolean {
  const [saved] = useState(readAccessResume);
  const [restoring, setRestoring] = useState(saved !== null);
  const initialising = useRef<Promise<void> | null>(null);
  const retrying = useRef(false);
  const alive = useRef(true);
  const store = useSessionStore();

  const restore = useCallback(
    async (view: AccessResumeView) => {
      const restored = await restoreView(store, view, () => alive.current);
      if (!alive.current) return;
      setRestoring(false);
      if (restored) clearAccessResume();
    },
    [store],
  );

  const retry = useCallback(async () => {
    const view = readAccessResume();
    if (view === null || retrying.current) return;
    retrying.current = true;
    try {
      // The mark stays until the guidance starts again, so that later
      // focus changes do not rescan once more.
      if (!(await rescanAfterAccess(store, view.target))) retrying.current = false;
    } catch (e) {
      retrying.current = false;
      console.warn("could not retry the scan after access guidance", errorText(e));
    }
  }, [store]);

  const setPending = useSetRecoilState(pendingAccess);

  useEffect(() => {
    alive.current = true;
    if (saved !== null && initialising.current === null) initialising.current = restore(saved);
    return () => {
      alive.current = false;
    };
  }, [saved, restore]);

  useEffect(() => {
    const started = () => {
      retrying.current = false;
      setPending(true);
    };
    const cancelled = () => setPending(false);
    const focused = () => void retry();
    window.addEventListener(ACCESS_GUIDANCE_STARTED, started);
    window.addEventListener(ACCESS_GUIDANCE_CANCELLED, cancelled);
    window.addEventListener("focus", focused);
    const unlisten = isBrowserMode
      ? null
      : listenUntilRemoved("full-disk-access-returned", focused, (e: unknown) =>
          console.warn("listening for the return from access guidance failed", e),
        );
    return () => {
      unlisten?.();
      window.removeEventListener(ACCESS_GUIDANCE_STARTED, started);
      window.removeEventListener(ACCESS_GUIDANCE_CANCELLED, cancelled);
      window.removeEventListener("focus", focused);
    };
  }, [retry, setPending]);

  // The saved view follows the user's place while the guidance is awaited,
  // and goes when another scan is loaded.
  const rootName = useRecoilValue(rootAtom)?.name ?? null;
  const stack = useRecoilValue(stackAtom);
  const ignored = useRecoilValue(ignoredAtom);
  const pending = useRecoilValue(pendingAccess);
  useEffect(() => {
    if (rootName === null) return;
    const view = readAccessResume();
    if (view !== null && view.root !== rootName) {
      clearAccessResume();
      setPending(false);
      return;
    }
    if (pending && view !== null) {
      writeAccessResume({ ...view, root: rootName, stack: [...stack], ignored: [...ignored] });
    }
  }, [rootName, stack, ignored, pending, setPending]);

  return restoring;
}
