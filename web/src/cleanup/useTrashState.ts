// What the trash offers for one item: the first entry of its menu and the
// mark button of its contents row.
import { useRecoilCallback } from "recoil";
import type { ItemActions, Refusal } from "../api";
import { markedAtom, processedTreeSelector, rootAtom } from "../core/store";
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
 * Answers the trash state of a path from the store as it is when called;
 * `fresh` asks the back end again instead of using the answer kept for
 * this tree.
 */
export function useTrashState(): (path: string, fresh?: boolean) => Promise<TrashState> {
  return useRecoilCallback(
    ({ snapshot }) =>
      async (path: string, fresh = false): Promise<TrashState> => {
        const tree = snapshot.getLoadable(processedTreeSelector).getValue();
        const node = tree?.nodesByFullPath.get(path);
        if (!node || node.group !== undefined) return { state: "none" };
        if (snapshot.getLoadable(markedAtom).getValue().includes(path)) return { state: "marked" };
        if (node.marked) return { state: "inside-marked" };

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
