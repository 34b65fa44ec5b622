// Moving the marked items to the trash: the marks and the zoom into what
// moved go, and the poll reads the scan again.
import { useRecoilCallback } from "recoil";
import { AnalyticsClient } from "../analytics";
import { backendApi } from "../api";
import type { TrashOutcome } from "../api";
import { isInside, markedAtom, markedItemsSelector, stackAtom } from "../core/store";
import { restartTreePoll, useSessionStore } from "../scan/session";
import { itemsLeaving } from "../ui/focusOwner";

function cleanupStatus(outcome: TrashOutcome): "success" | "partial" | "failed" {
  if (outcome.failed.length === 0) return "success";
  return outcome.trashed.length > 0 ? "partial" : "failed";
}

export function useTrashMarked(): () => Promise<TrashOutcome> {
  const store = useSessionStore();
  return useRecoilCallback(
    ({ snapshot, set }) =>
      async () => {
        const { items } = snapshot.getLoadable(markedItemsSelector).getValue();
        let outcome: TrashOutcome;
        try {
          outcome = await backendApi.trashItems(items.map((item) => item.fullPath));
        } catch (e) {
          AnalyticsClient.track("cleanup_finished", {
            status: "failed",
            moved_count: 0,
            failed_count: items.length,
            moved_bytes: 0,
          });
          throw e;
        }
        AnalyticsClient.track("cleanup_finished", {
          status: cleanupStatus(outcome),
          moved_count: outcome.trashed.length,
          failed_count: outcome.failed.length,
          moved_bytes: outcome.trashed_bytes,
        });
        // Their rows stay listed until the poll reads the scan again: no focus on them meanwhile.
        itemsLeaving(outcome.trashed);
        const moved = (path: string) => outcome.trashed.some((t) => t === path || isInside(path, t));
        set(markedAtom, (marked) => marked.filter((m) => !moved(m)));
        set(stackAtom, (stack) => {
          const cut = stack.findIndex(moved);
          return cut < 0 ? stack : stack.slice(0, cut);
        });
        restartTreePoll(store);
        return outcome;
      },
    [store],
  );
}
