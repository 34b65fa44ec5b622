// Hiding items and showing them again. Set calls run strictly one after
// another, so the back end's answers are applied in call order; a load that
// started before a set call loses against it.
import { useRecoilCallback } from "recoil";
import { fetchExclusions, insightsHoveredPath, setExcluded } from "../../ai";
import { AnalyticsClient } from "../../analytics";
import { hiddenError, hideRequest, hoveredPathAtom, ignoredAtom, rowHoveredPathAtom, stackAtom } from "./atoms";
import { isInside } from "./paths";

let generation = 0;
let queue: Promise<unknown> = Promise.resolve();

export function useRequestHide(): (path: string) => void {
  return useRecoilCallback(
    ({ set }) =>
      (path: string) => {
        set(hideRequest, (pending) => pending ?? path);
      },
    [],
  );
}

export function useSetExcluded(): (path: string, excluded: boolean) => Promise<void> {
  return useRecoilCallback(
    ({ set }) =>
      (path: string, excluded: boolean) => {
        generation += 1;
        const run = async () => {
          const list = await setExcluded(path, excluded);
          AnalyticsClient.track("action_clicked", {
            screen: "results",
            action: excluded ? "exclude" : "restore_excluded",
          });
          set(ignoredAtom, list);
          set(insightsHoveredPath, null);
          set(hoveredPathAtom, null);
          set(rowHoveredPathAtom, null);
          if (excluded) {
            set(stackAtom, (stack) => {
              const cut = stack.findIndex((entry) => entry === path || isInside(entry, path));
              return cut < 0 ? stack : stack.slice(0, cut);
            });
          }
        };
        const call = queue.then(run, run);
        queue = call;
        return call;
      },
    [],
  );
}

export function useRestoreExcluded(): (path: string) => Promise<void> {
  const setExcludedFn = useSetExcluded();
  return useRecoilCallback(
    ({ set }) =>
      async (path: string) => {
        try {
          await setExcludedFn(path, false);
        } catch {
          set(hiddenError, true);
        }
      },
    [setExcludedFn],
  );
}

export function useLoadExclusions(): () => Promise<void> {
  return useRecoilCallback(
    ({ set }) =>
      async () => {
        const noted = generation;
        const list = await fetchExclusions();
        if (noted === generation) set(ignoredAtom, list);
      },
    [],
  );
}
