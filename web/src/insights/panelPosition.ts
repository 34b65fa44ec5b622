// Where the floating explanation panel may sit and how tall it may grow
// there: over the chart, 12 px inside its pane, below the breadcrumb and
// above the layers below it, so the sidebar beside it stays usable; when the
// room is too small the top and left edges win. It opens where it meets no
// other floating layer: in the pane when the pane has room for it, else
// beside the pane.
import type { Box } from "../ui/floatingLayers";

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
/** Room for the header, the footer and the first lines of a card. */
export const MIN_PANEL_HEIGHT = 200;
const EDGE = 12;
const INSET = 16;
/** Between the panel and another floating layer. */
const GAP = 8;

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

/** The part of the window beside the chart pane (where the sidebar is), when a usable panel fits there. */
export function besideArea(pane: { left: number; width: number } | null, viewport: Size): Area | null {
  if (!pane) return null;
  const after = viewport.width - pane.left - pane.width;
  const area = pane.left >= after ? { left: 0, width: pane.left, height: viewport.height } : { left: pane.left + pane.width, width: after, height: viewport.height };
  return area.width - 2 * INSET >= MIN_PANEL_WIDTH ? area : null;
}

const inColumn = (layers: Box[], left: number, right: number) => layers.filter((l) => l.left < right && left < l.right);

/** The panel's place and size. */
export interface Fit {
  at: Point;
  width: number;
  /** The most it may grow to from there. */
  height: number;
}

/**
 * The panel's place and size in its area, both by one rule: as wide as the
 * area allows; 12 px inside the area's sides; never higher than `floor` (nor
 * 12 px from the window's top); and reaching down to the nearest layer below
 * its top in its column, else to 12 px above the window's bottom. That same
 * limit bounds its height and, where the panel would keep less than `least`
 * px above it (room for a card whole), moves it up; never further, so a
 * panel with more to show grows no higher than where it was put. Layers
 * below `from` count too (the panel's present top when it moves: it stops at
 * a layer rather than passing it). Where even the floor leaves less than
 * `least` above the layers below, a panel that `leads` (just asked for, or
 * holding the focus) reaches past those it must meet for it, which step
 * aside for it, and takes the room they leave; any other keeps `least` as far
 * as the window allows.
 */
export function fitPanel(at: Point, least: number, area: Area, floor: number, layers: Box[], from = at.y, leads = false): Fit {
  const width = panelWidth(area);
  const x = Math.max(area.left + EDGE, Math.min(at.x, area.left + area.width - width - EDGE));
  const limit = (top: number, bounds = layers) => roomBelow(x, x + width, top, bounds, area.height);
  const y = Math.max(EDGE, floor, Math.min(at.y, limit(Math.min(at.y, from)) - least));
  const bounds = leads && limit(y) - y < least ? layers.filter((l) => l.top >= y + least) : layers;
  return { at: { x, y }, width, height: Math.max(limit(y, bounds) - y, Math.min(least, area.height - EDGE - y)) };
}

/** How far down a panel whose top is at `top` may reach: to the nearest layer below it in its column, else the window's bottom edge. */
export function roomBelow(left: number, right: number, top: number, layers: Box[], viewportHeight: number): number {
  const below = inColumn(layers, left, right).filter((l) => l.top >= top);
  return Math.min(viewportHeight - EDGE, ...below.map((l) => l.top - GAP));
}

/** The free band of a column from `floor` down: below the layers it starts in, above the next one. */
export function freeBand(left: number, right: number, floor: number, layers: Box[], viewportHeight: number): { top: number; bottom: number } {
  let top = floor;
  for (const l of inColumn(layers, left, right).sort((a, b) => a.top - b.top)) {
    if (l.top <= top && l.bottom + GAP > top) top = l.bottom + GAP;
  }
  return { top, bottom: roomBelow(left, right, top, layers, viewportHeight) };
}

export interface Placement {
  /** Beside the chart pane rather than over it. */
  beside: boolean;
  at: Point;
}

/**
 * Where the panel opens: its place in the pane (moved down below the
 * breadcrumb, `floor`, and the layers at the top) when a usable panel fits
 * there above the layers below; else the same beside the pane; else its
 * place in the pane as it is.
 */
export function placePanel(
  pane: { left: number; width: number } | null,
  viewport: Size,
  layers: Box[],
  floor: number,
  rtl: boolean,
): Placement {
  const tryIn = (area: Area): Point | null => {
    const first = initialPanelPosition(area, rtl);
    const band = freeBand(first.x, first.x + panelWidth(area), Math.max(first.y, floor), layers, viewport.height);
    return band.bottom - band.top >= MIN_PANEL_HEIGHT ? { x: first.x, y: band.top } : null;
  };
  const inPane = panelArea(pane, viewport);
  const there = tryIn(inPane);
  if (there) return { beside: false, at: there };
  const side = besideArea(pane, viewport);
  const aside = side && tryIn(side);
  if (aside) return { beside: true, at: aside };
  return { beside: false, at: initialPanelPosition(inPane, rtl) };
}
