// Hiding items and showing them again. Set calls run strictly one after
// another, so the back end's answers are applied in call order; a load that
// started before a set call loses against it.
import { useRecoilCallback } from "recoil";
import { fetchExclusions, insightsHoveredPath, setExcluded } from "../../ai";
import { AnalyticsClient } from "../../analytics";
import { keyPath, type ProcessedNode } from "../layout";
import {
  hiddenError,
  hideRefused,
  hideRequest,
  hoveredPathAtom,
  ignoredAtom,
  rowHoveredPathAtom,
  stackAtom,
  type HideRefusal,
} from "./atoms";
import { isInside } from "./paths";
import { processedTreeSelector } from "./selectors";

let generation = 0;
let queue: Promise<unknown> = Promise.resolve();

/**
 * Whether an item can be hidden. The hidden list holds paths as text, and a
 * path that reads like another item's would hide both, or the one the back
 * end finds: such an item is refused before anything is asked or sent.
 */
export function hideRefusal(node: ProcessedNode | null | undefined): HideRefusal | null {
  if (!node?.readsAlike) return null;
  return node.parent?.readsAlike ? "same_name_folder" : "same_name";
}

/**
 * Asks to hide an item, named by its key (ProcessedNode.key) or, for an item
 * outside the tree, by its path; an item that can't be hidden is refused
 * with its reason instead.
 */
export function useRequestHide(): (key: string) => void {
  return useRecoilCallback(
    ({ snapshot, set }) =>
      (key: string) => {
        const tree = snapshot.getLoadable(processedTreeSelector).getValue();
        const node = tree?.nodesByKey.get(key);
        const refusal = hideRefusal(node ?? tree?.readAlike.get(key));
        if (refusal !== null) {
          set(hideRefused, refusal);
          return;
        }
        const path = node?.fullPath ?? keyPath(key);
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
