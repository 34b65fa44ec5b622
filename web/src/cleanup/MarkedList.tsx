import { useTranslation } from "react-i18next";
import type { ProcessedNode } from "../core/layout";
import { useUnmark } from "../core/store";
import { formatBytes } from "../ui/formatBytes";
import { pathSeparator } from "../platform";
import { CloseIcon } from "./icons";
import { isolatePath } from "../ui/bidi";
import { focusProps } from "../ui/focusOwner";
import { useScrollRegion } from "../ui/useScrollRegion";

/** Everything up to and including the last separator. */
export function folderPart(path: string, separator: string = pathSeparator): string {
  return path.slice(0, path.lastIndexOf(separator) + 1);
}

export interface MarkedListProps {
  items: readonly ProcessedNode[];
}

/** The marked items, largest first, each with a button that unmarks it. */
export function MarkedList({ items }: MarkedListProps) {
  const { t } = useTranslation();
  const unmark = useUnmark();
  const list = useScrollRegion<HTMLUListElement>({ label: t("trash.listLabel") }, null);
  return (
    <ul className="marked-list" {...list}>
      {items.map((item) => (
        <li key={item.key} className="marked-row" title={isolatePath(item.fullPath)}>
          <div className="marked-row-text">
            <span className="marked-row-name">
              <bdi>{item.name}</bdi>
            </span>
            <span className="marked-row-folder">
              <bdi dir="ltr">{folderPart(item.fullPath)}</bdi>
            </span>
          </div>
          <span className="marked-row-size">{formatBytes(item.total_size)}</span>
          <button
            type="button"
            className="icon-btn marked-row-unmark"
            {...focusProps("unmark", item.key)}
            aria-label={t("trash.unmarkItem", { name: item.name })}
            onClick={() => unmark(item.fullPath)}
          >
            <CloseIcon size={14} />
          </button>
        </li>
      ))}
    </ul>
  );
}
