// The sorted contents of the folder in view; hovering an arc previews it.
import { useLayoutEffect, useRef, type FocusEvent } from "react";
import { useTranslation } from "react-i18next";
import { useRecoilValue } from "recoil";
import { UnreadableAccessActions } from "../../scan/access";
import type { ProcessedNode } from "../../core/layout";
import { currentPathSelector, hoveredPathAtom, processedTreeSelector, useRequestHide, useZoomIn } from "../../core/store";
import { focusIfAble, focusLost } from "../../ui/focusLanding";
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
  const tab = useRef<HTMLDivElement>(null);
  // Set by a zoom from the keyboard: the focused row goes away with its folder,
  // and focus follows into the folder at its remembered row.
  const focusNext = useRef(false);

  const path = hovered ?? current;
  let node = path === null ? null : (tree?.nodesByFullPath.get(path) ?? null);
  if (node?.group) node = node.parent;
  const folder = node?.fullPath ?? null;
  const rows = node ? contentsRows(node).slice(0, MAX_ROWS) : [];
  const stop = folder === null ? null : rowStop(rows, lastFocused(folder));

  useLayoutEffect(() => {
    if (!focusNext.current) return;
    focusNext.current = false;
    // The row that takes Tab: the one focused last in that folder, else the first.
    const stopRow = tab.current?.querySelector<HTMLElement>('.contents-row[tabindex="0"]');
    const back = tab.current?.closest(".sidebar")?.querySelector<HTMLElement>(".nav-back");
    (stopRow ?? back)?.focus();
  }, [path]);

  // The row that holds focus, while it does. When it leaves the list of its
  // own folder (moved to the trash, hidden, gone in a rescan), the row that
  // takes its place as the Tab stop takes the focus too. Another folder shown
  // (a zoom, an arc hovered) is left alone.
  const focusedRow = useRef<{ el: HTMLElement; folder: string } | null>(null);
  useLayoutEffect(() => {
    const held = focusedRow.current;
    if (!held || held.el.isConnected) return;
    focusedRow.current = null;
    if (held.folder === folder && focusLost()) focusIfAble(tab.current?.querySelector<HTMLElement>('.contents-row[tabindex="0"]'));
  });

  if (node === null || folder === null) return null;
  const onListFocus = (e: FocusEvent<HTMLDivElement>) => {
    const row = e.target;
    if (!(row instanceof HTMLElement) || row.parentElement !== e.currentTarget) return;
    focusedRow.current = { el: row, folder };
    const index = rows.findIndex((r) => r.fullPath === row.dataset.path);
    if (index >= 0) remember(folder, { path: rows[index].fullPath, index });
  };
  const onListBlur = (e: FocusEvent<HTMLDivElement>) => {
    if (e.relatedTarget instanceof Node && e.currentTarget.contains(e.relatedTarget)) return;
    // Focus leaving with the window (a native menu opened) is still the row's.
    if (e.relatedTarget === null && !document.hasFocus()) return;
    focusedRow.current = null;
  };

  return (
    <div className="contents-tab" ref={tab}>
      <ContentsHeader node={node} />
      {node.unreadable && node.fullPath === current && <UnreadableAccessActions key={node.fullPath} node={node} />}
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
            onBlur={onListBlur}
          >
            {rows.map((child) => (
              <ContentsRow
                key={child.fullPath}
                node={child}
                parentSize={node.displaySize}
                highlighted={hovered === child.fullPath}
                tabStop={child.fullPath === stop}
                onZoom={(p, byKey) => {
                  focusNext.current = byKey === true;
                  void zoomIn(p);
                }}
                onIgnore={requestHide}
              />
            ))}
          </div>
        </>
      )}
    </div>
  );
}
