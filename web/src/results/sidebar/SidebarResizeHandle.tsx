// The strip on the sidebar's end edge that drags or steps its width.
import { useRef } from "react";
import type { KeyboardEvent, PointerEvent } from "react";
import { useTranslation } from "react-i18next";
import {
  DEFAULT_SIDEBAR_WIDTH,
  KEY_STEP,
  KEY_STEP_SHIFT,
  MIN_SIDEBAR_WIDTH,
  clampSidebarWidth,
  maxSidebarWidth,
} from "./sidebarWidth";

export interface SidebarResizeHandleProps {
  width: number;
  /** `done` is false for each move of a drag and true when the user has settled on the width. */
  onResize: (width: number, done: boolean) => void;
  sidebar: HTMLElement | null;
}

const isRtl = () => document.documentElement.dir === "rtl";

export function SidebarResizeHandle({ width, onResize, sidebar }: SidebarResizeHandleProps) {
  const { t } = useTranslation();
  const dragging = useRef(false);
  const dragged = useRef<number | null>(null);
  const clamp = (w: number) => clampSidebarWidth(w, window.innerWidth);

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.preventDefault();
    dragging.current = true;
    dragged.current = null;
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    if (!dragging.current || !sidebar) return;
    const box = sidebar.getBoundingClientRect();
    dragged.current = clamp(isRtl() ? box.right - e.clientX : e.clientX - box.left);
    onResize(dragged.current, false);
  };
  const end = () => {
    if (!dragging.current) return;
    dragging.current = false;
    if (dragged.current !== null) onResize(dragged.current, true);
    dragged.current = null;
  };
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== "ArrowRight" && e.key !== "ArrowLeft") return;
    e.preventDefault();
    const step = e.shiftKey ? KEY_STEP_SHIFT : KEY_STEP;
    const widen = (e.key === "ArrowRight") !== isRtl();
    onResize(clamp(width + (widen ? step : -step)), true);
  };

  return (
    <div
      className="sidebar-resize"
      role="separator"
      aria-orientation="vertical"
      aria-label={t("sidebar.resize")}
      aria-valuenow={width}
      aria-valuemin={MIN_SIDEBAR_WIDTH}
      aria-valuemax={Math.max(MIN_SIDEBAR_WIDTH, maxSidebarWidth(window.innerWidth))}
      tabIndex={0}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={end}
      onLostPointerCapture={end}
      onDoubleClick={() => onResize(clamp(DEFAULT_SIDEBAR_WIDTH), true)}
      onKeyDown={onKeyDown}
    />
  );
}
