// Zoom actions: they change only the zoom stack and read the store when
// called, so a handler rendered long ago never acts on a stale tree.
import { useRecoilCallback } from "recoil";
import { AnalyticsClient } from "../../analytics";
import { isLeafItem } from "../layout";
import { rootAtom, stackAtom } from "./atoms";
import { isInside } from "./paths";
import { processedTreeSelector } from "./selectors";

export type ActionSource = "chart" | "list" | "context_menu";

export function useZoomIn(source: ActionSource = "chart"): (path: string) => Promise<void> {
  return useRecoilCallback(
    ({ snapshot, set }) =>
      async (path: string) => {
        const tree = snapshot.getLoadable(processedTreeSelector).getValue();
        const node = tree?.nodesByKey.get(path);
        if (node && isLeafItem(node)) return;
        AnalyticsClient.track("action_clicked", {
          screen: "results",
          action: "zoom_in",
          source,
          item_kind: "folder",
        });
        const rootPath = snapshot.getLoadable(rootAtom).getValue()?.name;
        set(stackAtom, (stack) => {
          if (stack.length === 0 && path === rootPath) return stack;
          if (stack.length > 0 && stack[stack.length - 1] === path) return stack;
          return [...stack, path];
        });
      },
    [source],
  );
}

export function useBreadcrumb(): (path: string) => Promise<void> {
  return useRecoilCallback(
    ({ snapshot, set }) =>
      async (path: string) => {
        AnalyticsClient.track("action_clicked", { screen: "results", action: "breadcrumb" });
        const rootPath = snapshot.getLoadable(rootAtom).getValue()?.name;
        set(stackAtom, (stack) => {
          if (path === rootPath) return [];
          const last = stack.lastIndexOf(path);
          if (last >= 0) return stack.slice(0, last + 1);
          return [...stack.filter((entry) => isInside(path, entry)), path];
        });
      },
    [],
  );
}

export function useNavigateBack(): () => void {
  return useRecoilCallback(
    ({ set }) =>
      () => {
        AnalyticsClient.track("action_clicked", { screen: "results", action: "navigate_back" });
        set(stackAtom, (stack) => stack.slice(0, -1));
      },
    [],
  );
}
