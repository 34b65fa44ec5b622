import { useRecoilCallback } from "recoil";
import { insightsHoveredPath } from "../ai";
import { recordScanFinished, recordScanStarted, scanFailureReason } from "../analytics";
import { backendApi } from "../api";
import {
  computingSizesAtom,
  hoveredPathAtom,
  rootAtom,
  rowHoveredPathAtom,
  scanTargetAtom,
  stackAtom,
} from "../results/store";
import { errorText } from "../ui/errorText";
import { configuringErrorState, configuringState, pathState, savingConfigState, scanStartingState } from "./startState";
import { stopTreePoll } from "./useTreePoll";

/**
 * Starts a first scan of `path` (else the chosen root). Re-initialising the
 * root already loaded starts no new scan record. Rejects with the back end's
 * error, whose text is left in configuringErrorState.
 */
export function useStartScan(): (path?: string) => Promise<void> {
  return useRecoilCallback(
    ({ snapshot, set }) =>
      async (path?: string) => {
        const root = path ?? snapshot.getLoadable(pathState).getValue();
        set(savingConfigState, true);
        try {
          // A poll still running would report the old scan finished; the
          // caller restarts it once the back end has switched scans.
          stopTreePoll();
          set(scanStartingState, true);
          if (snapshot.getLoadable(rootAtom).getValue()?.name !== root) {
            // The zoom and the hover belong to the old tree. Cleared here and
            // not on every root change: access recovery restores a saved zoom.
            set(stackAtom, []);
            set(hoveredPathAtom, null);
            set(rowHoveredPathAtom, null);
            set(insightsHoveredPath, null);
            set(scanTargetAtom, { path: root, whole: true });
            recordScanStarted("initial", root);
            set(computingSizesAtom, true);
          }
          try {
            await backendApi.treeInitialize(root);
          } catch (e) {
            recordScanFinished(true, scanFailureReason(e));
            set(computingSizesAtom, false);
            set(configuringErrorState, errorText(e));
            throw e;
          }
          set(configuringState, false);
          set(configuringErrorState, null);
        } finally {
          set(scanStartingState, false);
          set(savingConfigState, false);
        }
      },
    [],
  );
}
