import { useRecoilCallback } from "recoil";
import { AnalyticsClient, recordScanFinished, recordScanStarted, scanFailureReason } from "../analytics";
import { backendApi } from "../api";
import { computingSizesAtom, rootAtom, scanErrorAtom, scanTargetAtom } from "../results/store";
import { errorText } from "../ui/errorText";
import { scanStartingState } from "./startState";
import { stopTreePoll, useTreePoll } from "./useTreePoll";

/**
 * Rescans one folder of the current scan, or the whole root for null or the
 * root's own path. Never rejects: a failure goes to scanErrorAtom.
 */
export function useRescan(): (path: string | null) => Promise<void> {
  const restart = useTreePoll();
  return useRecoilCallback(
    ({ snapshot, set }) =>
      async (path: string | null) => {
        AnalyticsClient.track("action_clicked", { screen: "results", action: "rescan" });
        const rootName = snapshot.getLoadable(rootAtom).getValue()?.name ?? "";
        const target = { path: path ?? rootName, whole: path === null || path === rootName };
        set(scanTargetAtom, target);
        // A poll still running would report the old scan finished.
        stopTreePoll();
        recordScanStarted("rescan", target.path);
        set(scanStartingState, true);
        set(computingSizesAtom, true);
        try {
          await backendApi.treeRescanSubtree(path);
        } catch (e) {
          set(scanStartingState, false);
          recordScanFinished(true, scanFailureReason(e));
          set(computingSizesAtom, false);
          set(scanErrorAtom, errorText(e));
          return;
        }
        set(scanStartingState, false);
        restart();
      },
    [restart],
  );
}
