// Where the floating explanation panel may sit: over the chart, 12 px inside
// its pane and above the trash bar, so the sidebar beside it stays usable;
// when the room is too small the top and left edges win.

export interface Point {
  x: number;
  y: number;
}

export interface Size {
  width: number;
  height: number;
}

/** The band of the window the panel lives in, from the top down to `height`. */
export interface Area {
  left: number;
  width: number;
  height: number;
}

export const PANEL_WIDTH = 420;
/** Narrower than this, a card's text and buttons no longer fit. */
export const MIN_PANEL_WIDTH = 280;
const EDGE = 12;
const INSET = 16;

/**
 * The chart pane (left and width) when it has room for a usable panel, else
 * the whole window: a cramped window still shows the panel whole.
 */
export function panelArea(pane: { left: number; width: number } | null, viewport: Size): Area {
  if (pane && pane.width - 2 * INSET >= MIN_PANEL_WIDTH) return { left: pane.left, width: pane.width, height: viewport.height };
  return { left: 0, width: viewport.width, height: viewport.height };
}

/** The top corner of the area: right, or left when the page reads right to left. */
export function initialPanelPosition(area: Area, rtl = false): Point {
  const x = rtl ? area.left + INSET : Math.max(area.left + INSET, area.left + area.width - panelWidth(area) - INSET);
  return { x, y: 64 };
}

/** The panel's width in this area. */
export function panelWidth(area: Area): number {
  return Math.min(PANEL_WIDTH, area.width - 2 * INSET);
}

export function clampPanel(at: Point, panel: Size, area: Area, trashBarHeight: number): Point {
  return {
    x: Math.max(area.left + EDGE, Math.min(at.x, area.left + area.width - panel.width - EDGE)),
    y: Math.max(EDGE, Math.min(at.y, area.height - trashBarHeight - panel.height - EDGE)),
  };
}
