// The sorted contents of the folder in view; hovering an arc previews it.
import { useLayoutEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { useRecoilValue } from "recoil";
import { UnreadableAccessActions } from "../../scan/access";
import type { ProcessedNode } from "../../core/layout";
import { currentPathSelector, hoveredPathAtom, processedTreeSelector, useRequestHide, useZoomIn } from "../../core/store";
import { ContentsHeader } from "./ContentsHeader";
import { ContentsRow } from "./ContentsRow";

export const MAX_ROWS = 100;

/** Visible children, largest first; equal sizes keep the tree's order. */
export function contentsRows(folder: ProcessedNode): ProcessedNode[] {
  return folder.children.filter((c) => !c.ignored).sort((a, b) => b.displaySize - a.displaySize);
}

export function ContentsTab() {
  const { t } = useTranslation();
  const hovered = useRecoilValue(hoveredPathAtom);
  const current = useRecoilValue(currentPathSelector);
  const tree = useRecoilValue(processedTreeSelector);
  const zoomIn = useZoomIn("list");
  const requestHide = useRequestHide();
  const tab = useRef<HTMLDivElement>(null);
  // Set by a zoom from the keyboard: the focused row goes away with its folder.
  const focusNext = useRef(false);

  const path = hovered ?? current;
  useLayoutEffect(() => {
    if (!focusNext.current) return;
    focusNext.current = false;
    const firstRow = tab.current?.querySelector<HTMLElement>(".contents-row");
    const back = tab.current?.closest(".sidebar")?.querySelector<HTMLElement>(".nav-back");
    (firstRow ?? back)?.focus();
  }, [path]);

  if (path === null) return null;
  let node = tree?.nodesByFullPath.get(path) ?? null;
  if (node?.group) node = node.parent;
  if (node === null) return null;

  const rows = contentsRows(node).slice(0, MAX_ROWS);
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
          <ul className="row-list contents-rows">
            {rows.map((child) => (
              <ContentsRow
                key={child.fullPath}
                node={child}
                parentSize={node.displaySize}
                highlighted={hovered === child.fullPath}
                onZoom={(p, byKey) => {
                  focusNext.current = byKey === true;
                  void zoomIn(p);
                }}
                onIgnore={requestHide}
              />
            ))}
          </ul>
        </>
      )}
    </div>
  );
}
