// The sorted contents of the folder in view; hovering an arc previews it.
import type { FocusEvent } from "react";
import { useTranslation } from "react-i18next";
import { useRecoilValue } from "recoil";
import { UnreadableAccessActions } from "../../scan/access";
import type { ProcessedNode } from "../../core/layout";
import { currentPathSelector, hoveredPathAtom, processedTreeSelector, useRequestHide, useZoomIn } from "../../core/store";
import { ContentsHeader } from "./ContentsHeader";
import { ContentsRow } from "./ContentsRow";
import { rowStop, useRowStops, type RowStops } from "./rowStops";

export const MAX_ROWS = 100;

/** Visible children, largest first; equal sizes keep the tree's order. */
export function contentsRows(folder: ProcessedNode): ProcessedNode[] {
  return folder.children.filter((c) => !c.ignored).sort((a, b) => b.displaySize - a.displaySize);
}

/** `stops`: the rows' Tab-stop memory, when it must outlive this tab (the sidebar keeps it across tab switches). */
export function ContentsTab({ stops }: { stops?: RowStops }) {
  const { t } = useTranslation();
  const ownStops = useRowStops();
  const { lastFocused, remember } = stops ?? ownStops;
  const hovered = useRecoilValue(hoveredPathAtom);
  const current = useRecoilValue(currentPathSelector);
  const tree = useRecoilValue(processedTreeSelector);
  const zoomIn = useZoomIn("list");
  const requestHide = useRequestHide();

  const shown = hovered ?? current;
  let node = shown === null ? null : (tree?.nodesByKey.get(shown) ?? null);
  if (node?.group) node = node.parent;
  const folder = node?.key ?? null;
  const rows = node ? contentsRows(node).slice(0, MAX_ROWS) : [];
  const stop = folder === null ? null : rowStop(rows, lastFocused(folder));

  if (node === null || folder === null) return null;
  // Where focus goes when a row or the folder goes is the focus owner's
  // (ui/focusOwner); the list only keeps which row takes Tab.
  const onListFocus = (e: FocusEvent<HTMLDivElement>) => {
    const row = e.target;
    if (!(row instanceof HTMLElement) || row.parentElement !== e.currentTarget) return;
    const at = row.dataset.path;
    if (at !== undefined && rows.some((r) => r.key === at)) remember(folder, { path: at, order: rows.map((r) => r.key) });
  };

  return (
    <div className="contents-tab">
      <ContentsHeader node={node} />
      {node.unreadable && node.key === current && <UnreadableAccessActions key={node.key} node={node} />}
      {rows.length > 0 && (
        <>
          <div className="contents-columns" aria-hidden="true">
            <span />
            <span>{t("sidebar.name")}</span>
            <span className="contents-column-end">{t("sidebar.size")}</span>
            <span className="contents-column-end">{t("sidebar.share")}</span>
          </div>
          {/* A grid, not a list: its rows hold their own buttons, and a screen
              reader leaves the arrows, Home and End to it. */}
          <div
            role="grid"
            aria-label={t("sidebar.contentsOf", { name: node.name })}
            className="row-list contents-rows"
            onFocus={onListFocus}
          >
            {rows.map((child) => (
              <ContentsRow
                key={child.key}
                node={child}
                parentSize={node.displaySize}
                highlighted={hovered === child.key}
                tabStop={child.key === stop}
                onZoom={(p) => void zoomIn(p)}
                onIgnore={requestHide}
              />
            ))}
          </div>
        </>
      )}
    </div>
  );
}
