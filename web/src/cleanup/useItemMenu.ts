// Opening an item's menu: the item's kind, trash state and actions are
// fetched at once, then the menu is shown with handlers bound to the store.
import { useTranslation } from "react-i18next";
import { useRecoilCallback } from "recoil";
import { useExplain } from "../ai";
import { AnalyticsClient } from "../analytics";
import { backendApi, nativeUi } from "../api";
import type { ItemActions } from "../api";
import { keyPath } from "../core/layout";
import { hideRefusal, processedTreeSelector, rootAtom, useMark, useRequestHide, useUnmark } from "../core/store";
import { hideRefusalText } from "./hideRefusalText";
import { itemActionsOnce } from "./itemAnswers";
import { showInFileManager } from "./showInFileManager";
import { showItemContextMenu } from "./showItemContextMenu";
import type { ItemKind, ItemMenuEvent, ItemMenuHandlers } from "./showItemContextMenu";
import { useTrashState } from "./useTrashState";

const NO_ACTIONS: ItemActions = { can_preview: false, managed_by: null };

/** Shows a failure of a menu action. */
function reportFailure(text: string): void {
  void nativeUi.showError(text);
}

/**
 * Answers a function that opens the item menu at an event's position, for an
 * item named by its key (ProcessedNode.key) or, outside the tree, its path.
 */
export function useItemMenu(): (event: ItemMenuEvent, key: string) => Promise<void> {
  const { t } = useTranslation();
  const trashState = useTrashState();
  const explain = useExplain();
  const requestHide = useRequestHide();
  const mark = useMark();
  const unmark = useUnmark();

  return useRecoilCallback(
    ({ snapshot }) =>
      async (event: ItemMenuEvent, key: string) => {
        event.preventDefault();
        const tree = snapshot.getLoadable(processedTreeSelector).getValue();
        const node = tree?.nodesByKey.get(key);
        const path = node?.fullPath ?? keyPath(key);
        const group = node?.group !== undefined;
        const kind: ItemKind = group ? "files" : node?.is_file ? "file" : "folder";
        AnalyticsClient.track("action_clicked", { screen: "results", action: "open_item_menu", item_kind: kind });

        const [trash, actions] = await Promise.all([
          trashState(key),
          group
            ? Promise.resolve(NO_ACTIONS)
            : itemActionsOnce(snapshot.getLoadable(rootAtom).getValue(), path).catch(() => NO_ACTIONS),
        ]);

        // A group stands for loose items of its folder: act on the folder.
        const target = group ? (node?.parent?.fullPath ?? path.slice(0, path.indexOf("\u0000"))) : path;
        const refusal = hideRefusal(node ?? tree?.readAlike.get(key));
        const handlers: ItemMenuHandlers = {
          explain,
          // By key: the path of an item that reads alike names its twin too.
          exclude: () => requestHide(key),
          openFinder: (p) => void showInFileManager(p, t),
          mark: (p) => mark(p),
          unmark: (p) => unmark(p),
        };
        if (actions.can_preview) {
          handlers.preview = (p) => {
            backendApi.previewPath(p).catch(() => reportFailure(t("fileActions.previewFailed")));
          };
        }
        if (actions.managed_by === "Steam") {
          handlers.manage = (p) => {
            backendApi.openManaged(p).catch(() => reportFailure(t("fileActions.managerFailed")));
          };
        }
        try {
          await showItemContextMenu(event, target, kind, trash, handlers, refusal === null ? null : hideRefusalText(refusal));
        } catch (e) {
          console.warn("opening the item menu failed", e);
        }
      },
    [t, trashState, explain, requestHide, mark, unmark],
  );
}
