// One item of the folder in view: swatch, name, size and share, with its
// actions while hovered or focused.
import { useState } from "react";
import type { CSSProperties, KeyboardEvent, MouseEvent as ReactMouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { useSetRecoilState } from "recoil";
import { useAiAvailable, useExplain } from "../../ai";
import { AnalyticsClient } from "../../analytics";
import { useTheme } from "../../theme/useTheme";
import { nodeFill } from "../../ui/colors";
import { formatBytes } from "../../ui/formatBytes";
import { fileManagerLabelKey } from "../../platform";
import { hasUnknownSize, type ProcessedNode } from "../../core/layout";
import { hideRefusal, rowHoveredPathAtom } from "../../core/store";
import { hideRefusalText } from "../../cleanup/hideRefusalText";
import { EyeOffIcon, FolderOpenIcon, LockIcon, MoreIcon, QuestionIcon, TrashIcon } from "./icons";
import { showInFileManager, useItemMenu } from "./itemActions";
import { ItemName } from "./ItemName";
import { MarkButton } from "./MarkButton";
import { useRowTrashState } from "./useRowTrashState";
import { isolateName } from "../../ui/bidi";
import { landingProps } from "../../ui/focusLanding";
import { focusProps } from "../../ui/focusOwner";

export interface ContentsRowProps {
  node: ProcessedNode;
  parentSize: number;
  highlighted: boolean;
  /** Whether the row takes Tab for its whole list (the others are reached with the arrows, Home and End); a row on its own does. */
  tabStop?: boolean;
  /** Both take the item's key. */
  onZoom: (key: string) => void;
  onIgnore: (key: string) => void;
}

/** The row's share of its folder: "<1%" for a sliver that has bytes. */
export function shareText(size: number, parentSize: number): string {
  const p = parentSize > 0 ? Math.round((size / parentSize) * 100) : 0;
  return p === 0 && size > 0 ? "<1%" : `${p}%`;
}

/** A pointer event for a menu opened from the keyboard: 24 px in from the row's start, at its bottom. */
function belowRow(row: HTMLElement): MouseEvent {
  const box = row.getBoundingClientRect();
  return new MouseEvent("contextmenu", { clientX: box.left + 24, clientY: box.bottom, bubbles: false, cancelable: true });
}

/** The row each walking key moves to from `row`, within its grid. */
const walkKeys = new Map<string, (row: HTMLElement) => Element | null | undefined>([
  ["ArrowDown", (row) => row.nextElementSibling],
  ["ArrowUp", (row) => row.previousElementSibling],
  ["Home", (row) => row.parentElement?.firstElementChild],
  ["End", (row) => row.parentElement?.lastElementChild],
]);

/** The row's buttons that the arrows reach: shown and enabled, in order. */
function rowButtons(row: HTMLElement): HTMLElement[] {
  return [...row.querySelectorAll<HTMLButtonElement>(".row-action:not(:disabled)")].filter((b) => b.offsetParent !== null);
}

/**
 * The step a left or right arrow takes among the row and its buttons: +1 on
 * towards the end of the row, -1 back towards its start, which is on the
 * right in a right-to-left layout.
 */
function sideStep(key: string, row: HTMLElement): 1 | -1 | 0 {
  const rtl = getComputedStyle(row).direction === "rtl";
  if (key === "ArrowRight") return rtl ? -1 : 1;
  if (key === "ArrowLeft") return rtl ? 1 : -1;
  return 0;
}

/** The folder a group stands for, or the item itself. */
function ownPath(node: ProcessedNode): string {
  return node.group && node.parent ? node.parent.fullPath : node.fullPath;
}

export function ContentsRow({ node, parentSize, highlighted, tabStop = true, onZoom, onIgnore }: ContentsRowProps) {
  const { t } = useTranslation();
  const theme = useTheme();
  const itemMenu = useItemMenu();
  const explain = useExplain();
  const aiAvailable = useAiAvailable();
  const setRowHovered = useSetRecoilState(rowHoveredPathAtom);
  const trash = useRowTrashState(node.key);
  const [hovered, setHovered] = useState(false);
  const [focused, setFocused] = useState(false);
  // The row, its hover and its focus know the item by its key; what goes to
  // the back end names it by its path.
  const key = node.key;
  const path = node.fullPath;
  const refusal = hideRefusal(node);
  const isGroup = node.group !== undefined;
  const leaf = node.is_file || isGroup;
  const unknown = hasUnknownSize(node);
  const size = unknown ? t("unreadable.unknownSize") : formatBytes(node.displaySize);
  const share = shareText(node.displaySize, parentSize);
  // Struck through and flagged on screen; said in words after the figures.
  const markedText = !node.marked ? null : node.parent?.marked ? t("contextMenu.insideMarked") : t("trash.markedLabel");

  const openMenu = (event: MouseEvent) => void itemMenu(event, key);

  const enter = () => {
    setRowHovered(key);
    trash.refresh().catch(() => {});
  };
  const leave = () => setRowHovered((current) => (current === key ? null : current));

  const onClick = (e: ReactMouseEvent<HTMLDivElement>) => {
    const hideKey = e.metaKey || e.altKey || e.ctrlKey;
    if (leaf && !(node.is_file && (e.metaKey || e.ctrlKey))) openMenu(e.nativeEvent);
    else if (hideKey) onIgnore(key);
    else onZoom(key);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const row = e.currentTarget;
    if (e.target !== row) {
      onButtonKeyDown(e);
      return;
    }
    if (sideStep(e.key, row) === 1) {
      // Into the row's cells: its first button.
      const first = rowButtons(row)[0];
      if (!first) return;
      e.preventDefault();
      first.focus();
    } else if (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey)) {
      e.preventDefault();
      openMenu(belowRow(row));
    } else if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      if (leaf) openMenu(belowRow(row));
      else onZoom(key);
    } else if (e.key === "?") {
      if (isGroup || !aiAvailable) return;
      e.preventDefault();
      explain(path);
    } else if (walkKeys.has(e.key)) {
      e.preventDefault();
      const next = walkKeys.get(e.key)!(row);
      if (next instanceof HTMLElement) next.focus();
    }
  };

  // Keys on one of the row's buttons: the side arrows walk the buttons and
  // go back to the row before the first; the other walking keys move on to
  // a row as they do from the row itself.
  const onButtonKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const row = e.currentTarget;
    const button = e.target as HTMLElement;
    const step = sideStep(e.key, row);
    if (step !== 0) {
      e.preventDefault();
      const buttons = rowButtons(row);
      const at = buttons.indexOf(button);
      const next = at + step;
      if (next < 0) row.focus();
      else buttons[Math.min(next, buttons.length - 1)]?.focus();
    } else if (walkKeys.has(e.key)) {
      e.preventDefault();
      const next = walkKeys.get(e.key)!(row);
      if (next instanceof HTMLElement) next.focus();
    }
  };

  const active = hovered || focused;
  const swatch: CSSProperties = { backgroundColor: nodeFill(node, theme) };
  const stop = (e: ReactMouseEvent) => e.stopPropagation();

  return (
    <div
      role="row"
      className={highlighted ? "contents-row contents-row-highlighted" : "contents-row"}
      tabIndex={tabStop ? 0 : -1}
      {...focusProps("row", key)}
      {...(tabStop ? landingProps("contents") : {})}
      aria-label={[node.name, size, unknown ? "—" : share, ...(markedText ? [markedText] : [])].join(", ")}
      data-path={key}
      onClick={onClick}
      onContextMenu={(e) => {
        e.preventDefault();
        openMenu(e.nativeEvent);
      }}
      onKeyDown={onKeyDown}
      onPointerEnter={() => {
        setHovered(true);
        enter();
      }}
      onPointerLeave={() => {
        setHovered(false);
        leave();
      }}
      // Focus on the row or on one of its buttons: the actions stay while
      // the arrows walk them.
      onFocus={(e) => {
        if (e.relatedTarget instanceof Node && e.currentTarget.contains(e.relatedTarget)) return;
        setFocused(true);
        enter();
      }}
      onBlur={(e) => {
        const row = e.currentTarget;
        if (e.relatedTarget instanceof Node && row.contains(e.relatedTarget)) return;
        if (e.relatedTarget === null) {
          // Dropped on the page (a press on the chart): the focus owner hands
          // it back within this task, to the button still drawn, whether or
          // not the pointer's leaving the row has been drawn yet. Judged once
          // it has had its say.
          setTimeout(() => {
            if (row.contains(document.activeElement)) return;
            setFocused(false);
            leave();
          }, 0);
          return;
        }
        setFocused(false);
        leave();
      }}
    >
      <span className="row-swatch" style={swatch}>
        {node.marked && <span className="row-swatch-marked" />}
      </span>
      <span role="gridcell" className={node.marked ? "row-name row-name-marked" : "row-name"} title={isolateName(node.name)}>
        {node.marked && (
          <span className="row-name-icon" role="img" aria-label={t("trash.markedLabel")}>
            <TrashIcon size={13} />
          </span>
        )}
        {node.unreadable && (
          <span className="row-name-icon row-name-lock">
            <LockIcon size={13} />
          </span>
        )}
        <ItemName node={node} />
      </span>
      <span role="gridcell" className="row-size mono tabular">
        {size}
      </span>
      {active ? (
        <span role="gridcell" className="row-actions">
          {!isGroup && <MarkButton node={node} trash={trash} onZoom={onZoom} />}
          {!isGroup && aiAvailable && (
            <button
              type="button"
              tabIndex={-1}
              className="row-action row-extra"
              {...focusProps("explain", key)}
              aria-label={t("ai.explain")}
              title={t("ai.explain")}
              onClick={(e) => {
                stop(e);
                explain(path);
              }}
            >
              <QuestionIcon />
            </button>
          )}
          <button
            type="button"
            tabIndex={-1}
            className="row-action row-extra"
            {...focusProps("reveal", key)}
            aria-label={t(fileManagerLabelKey)}
            title={t(fileManagerLabelKey)}
            onClick={(e) => {
              stop(e);
              AnalyticsClient.track("action_clicked", { screen: "results", action: "show_in_file_manager", source: "list" });
              void showInFileManager(ownPath(node), t);
            }}
          >
            <FolderOpenIcon />
          </button>
          {!isGroup && (
            <button
              type="button"
              tabIndex={-1}
              className={refusal ? "row-action row-extra row-action-refused" : "row-action row-extra"}
              {...focusProps("hide", key)}
              // Refused up front, like a mark; pressed, it says why.
              aria-disabled={refusal ? true : undefined}
              aria-label={refusal ? hideRefusalText(refusal) : t("sidebar.hide")}
              title={refusal ? hideRefusalText(refusal) : t("sidebar.hide")}
              onClick={(e) => {
                stop(e);
                onIgnore(key);
              }}
            >
              <EyeOffIcon />
            </button>
          )}
          <button
            type="button"
            tabIndex={-1}
            className="row-action row-more"
            {...focusProps("more", key)}
            aria-label={t("sidebar.more")}
            title={t("sidebar.more")}
            onClick={(e) => {
              stop(e);
              const box = e.currentTarget.getBoundingClientRect();
              openMenu(new MouseEvent("contextmenu", { clientX: box.left, clientY: box.bottom, cancelable: true }));
            }}
          >
            <MoreIcon />
          </button>
        </span>
      ) : (
        <span role="gridcell" className="row-share mono tabular">
          {unknown ? "—" : share}
        </span>
      )}
    </div>
  );
}
