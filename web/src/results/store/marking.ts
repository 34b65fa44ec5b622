// Marking items for deletion and moving the marked items to the trash.
import { useRecoilCallback } from "recoil";
import { AnalyticsClient } from "../../analytics";
import { backendApi } from "../../api";
import { restartTreePoll, useSessionStore } from "../../scan/session";
import type { TrashOutcome } from "../../api";
import { markedAtom, stackAtom } from "./atoms";
import type { ActionSource } from "./navigation";
import { isInside } from "./paths";
import { markedItemsSelector } from "./selectors";

/** Marks never nest: a path inside a mark adds nothing, a mark inside the path is replaced. */
export function addMark(marked: readonly string[], path: string): readonly string[] {
  if (marked.some((m) => m === path || isInside(path, m))) return marked;
  return [...marked.filter((m) => !isInside(m, path)), path];
}

export function useMark(): (path: string, source?: ActionSource) => void {
  return useRecoilCallback(
    ({ set }) =>
      (path: string, source: ActionSource = "context_menu") => {
        AnalyticsClient.track("action_clicked", { screen: "results", action: "mark_for_deletion", source });
        set(markedAtom, (marked) => addMark(marked, path));
      },
    [],
  );
}

export function useUnmark(): (path: string, source?: ActionSource) => void {
  return useRecoilCallback(
    ({ set }) =>
      (path: string, source: ActionSource = "context_menu") => {
        AnalyticsClient.track("action_clicked", { screen: "results", action: "unmark", source });
        set(markedAtom, (marked) => {
          const next = marked.filter((m) => m !== path);
          return next.length === marked.length ? marked : next;
        });
      },
    [],
  );
}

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
