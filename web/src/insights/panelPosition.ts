// Where the floating explanation panel may sit: always 12 px inside the
// window and above the trash bar; when the room is too small the top and
// left edges win.

export interface Point {
  x: number;
  y: number;
}

export interface Size {
  width: number;
  height: number;
}

export const PANEL_WIDTH = 420;
const EDGE = 12;

/** The top corner over the chart: right, or left when the page reads right to left (the sidebar is then on the right). */
export function initialPanelPosition(viewportWidth: number, rtl = false): Point {
  return { x: rtl ? 16 : Math.max(16, viewportWidth - PANEL_WIDTH - 16), y: 64 };
}

/** The panel's width in a window this wide. */
export function panelWidth(viewportWidth: number): number {
  return Math.min(PANEL_WIDTH, viewportWidth - 32);
}

export function clampPanel(at: Point, panel: Size, viewport: Size, trashBarHeight: number): Point {
  return {
    x: Math.max(EDGE, Math.min(at.x, viewport.width - panel.width - EDGE)),
    y: Math.max(EDGE, Math.min(at.y, viewport.height - trashBarHeight - panel.height - EDGE)),
  };
}
