// Marking items for deletion.
import { useRecoilCallback } from "recoil";
import { AnalyticsClient } from "../../analytics";
import { lookAlikeNoticeAtom, markedAtom, rootAtom } from "./atoms";
import { addNotice, refusedMark } from "./lookAlikes";
import type { ActionSource } from "./navigation";
import { isInside } from "./paths";

/** Marks never nest: a path inside a mark adds nothing, a mark inside the path is replaced. */
export function addMark(marked: readonly string[], path: string): readonly string[] {
  if (marked.some((m) => m === path || isInside(path, m))) return marked;
  return [...marked.filter((m) => !isInside(m, path)), path];
}

export function useMark(): (path: string, source?: ActionSource) => void {
  return useRecoilCallback(
    ({ snapshot, set }) =>
      (path: string, source: ActionSource = "context_menu") => {
        AnalyticsClient.track("action_clicked", { screen: "results", action: "mark_for_deletion", source });
        // Checked here, where every way of marking passes: a mark the page
        // can't show would be kept out of sight until a poll took it off.
        const root = snapshot.getLoadable(rootAtom).getValue();
        const refused = root === null ? null : refusedMark(root, path);
        if (refused !== null) {
          set(lookAlikeNoticeAtom, (was) => addNotice(was, refused));
          return;
        }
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
