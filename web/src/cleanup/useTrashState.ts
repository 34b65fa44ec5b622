// What the trash offers for one item: the first entry of its menu and the
// mark button of its contents row.
import { useRecoilCallback } from "recoil";
import type { ItemActions, Refusal } from "../api";
import { processedTreeSelector, rootAtom } from "../core/store";
import { errorText } from "../ui/errorText";
import { itemActionsOnce, trashCheckFresh, trashCheckOnce } from "./itemAnswers";
import { trashReasonText } from "./trashReasonText";

export type TrashState =
  | { state: "none" | "marked" | "inside-marked" | "can-mark" }
  | { state: "blocked"; reason: string };

/** The same answer under the name the contents rows use for it. */
export type TrashAnswer = TrashState;

export type TrashStateName = TrashState["state"];

/**
 * Answers the trash state of an item, named by its key (ProcessedNode.key),
 * from the store as it is when called; `fresh` asks the back end again
 * instead of using the answer kept for this tree.
 */
export function useTrashState(): (key: string, fresh?: boolean) => Promise<TrashState> {
  return useRecoilCallback(
    ({ snapshot }) =>
      async (key: string, fresh = false): Promise<TrashState> => {
        const tree = snapshot.getLoadable(processedTreeSelector).getValue();
        const node = tree?.nodesByKey.get(key);
        if (!node || node.group !== undefined) return { state: "none" };
        // The back end is asked by path; it refuses a path that reads like another item's.
        const path = node.fullPath;
        // The tree's flags, which no text that reads like two items sets.
        if (node.marked) return { state: node.parent?.marked ? "inside-marked" : "marked" };

        const snapshotTree = snapshot.getLoadable(rootAtom).getValue();
        const [refusal, actions] = await Promise.all([
          (fresh ? trashCheckFresh : trashCheckOnce)(snapshotTree, path).then(
            (answer): Refusal | null => answer,
            (e: unknown): Refusal => ({ code: "error", message: errorText(e) }),
          ),
          itemActionsOnce(snapshotTree, path).then(
            (answer): ItemActions | null => answer,
            () => null,
          ),
        ]);
        if (actions?.managed_by) return { state: "none" };
        if (refusal) return { state: "blocked", reason: trashReasonText(refusal) };
        return { state: "can-mark" };
      },
    [],
  );
}
