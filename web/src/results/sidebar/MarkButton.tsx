// The row's trash button: mark, unmark, or say why the item cannot go.
import { useTranslation } from "react-i18next";
import type { ProcessedNode } from "../../core/layout";
import { useMark, useUnmark } from "../../core/store";
import { LockIcon, TrashIcon } from "./icons";
import type { RowTrashState } from "./useRowTrashState";
import { focusProps } from "../../ui/focusOwner";

export interface MarkButtonProps {
  node: ProcessedNode;
  trash: RowTrashState;
  /** Takes the item's key. */
  onZoom: (key: string) => void;
}

export function MarkButton({ node, trash, onZoom }: MarkButtonProps) {
  const { t } = useTranslation();
  const mark = useMark();
  const unmark = useUnmark();
  const path = node.fullPath;
  const key = node.key;

  // Marked itself, not with its folder: the tree's flags, which no text that reads like two items sets.
  if (node.marked && !node.parent?.marked) {
    const label = t("contextMenu.unmark");
    return (
      <button
        type="button"
        tabIndex={-1}
        {...focusProps("mark", key)}
        className="row-action mark-button mark-button-marked"
        aria-pressed={true}
        aria-label={label}
        title={label}
        onClick={(e) => {
          e.stopPropagation();
          unmark(path, "list");
        }}
      >
        <TrashIcon filled />
      </button>
    );
  }

  if (node.marked) {
    const label = t("contextMenu.insideMarked");
    return (
      <button
        type="button"
        tabIndex={-1}
        {...focusProps("mark", key)}
        className="row-action mark-button mark-button-inside"
        aria-disabled={true}
        aria-label={label}
        title={label}
        onClick={(e) => e.stopPropagation()}
      >
        <TrashIcon />
      </button>
    );
  }

  const fetched = trash.state;
  if (fetched?.state === "none") return null;

  if (fetched?.state === "blocked") {
    const folder = !node.is_file;
    const cantTrash = t("contextMenu.cantTrash", { reason: fetched.reason });
    const label = folder ? t("sidebar.blockedFolder", { first: cantTrash, second: t("sidebar.openToFind") }) : cantTrash;
    return (
      <button
        type="button"
        tabIndex={-1}
        {...focusProps("mark", key)}
        className="row-action mark-button mark-button-blocked"
        disabled={!folder}
        aria-label={label}
        title={label}
        onClick={(e) => {
          e.stopPropagation();
          if (folder) onZoom(key);
        }}
      >
        <LockIcon />
      </button>
    );
  }

  const label = t("contextMenu.markForDeletion");
  return (
    <button
      type="button"
      tabIndex={-1}
      {...focusProps("mark", key)}
      className={fetched?.state === "can-mark" ? "row-action mark-button mark-button-can" : "row-action mark-button"}
      aria-label={label}
      title={label}
      onClick={(e) => {
        e.stopPropagation();
        void trash.refresh(true).then(
          (fresh) => {
            if (fresh.state === "can-mark") mark(path, "list");
          },
          (error: unknown) => console.warn("checking whether the item can be moved to the trash failed", error),
        );
      }}
    >
      <TrashIcon />
    </button>
  );
}
