// The sidebar's width: kept between runs, always leaving the chart room.

export const DEFAULT_SIDEBAR_WIDTH = 420;
export const MIN_SIDEBAR_WIDTH = 300;
/** Room the chart always keeps beside the sidebar. */
export const CHART_ROOM = 320;
export const SIDEBAR_WIDTH_KEY = "quillmere.sidebarWidth";
export const KEY_STEP = 16;
export const KEY_STEP_SHIFT = 64;

/** The widest sidebar the window allows; never below the narrowest. */
export function maxSidebarWidth(innerWidth: number): number {
  return innerWidth - CHART_ROOM;
}

/** A window narrower than 620 px still gets a 300 px sidebar. */
export function clampSidebarWidth(width: number, innerWidth: number): number {
  return Math.round(Math.max(MIN_SIDEBAR_WIDTH, Math.min(width, maxSidebarWidth(innerWidth))));
}

/** The width the user chose, as stored, else the default; not yet fitted to any window. */
export function readChosenSidebarWidth(): number {
  let stored = Number.NaN;
  try {
    const text = window.localStorage.getItem(SIDEBAR_WIDTH_KEY);
    if (text !== null && text.trim() !== "") stored = Number(text);
  } catch {
    // Storage unavailable: the default.
  }
  return Number.isFinite(stored) && stored > 0 ? stored : DEFAULT_SIDEBAR_WIDTH;
}

/** The stored width clamped to the window, else the clamped default. */
export function readSidebarWidth(innerWidth: number): number {
  return clampSidebarWidth(readChosenSidebarWidth(), innerWidth);
}

export function writeSidebarWidth(width: number): void {
  try {
    window.localStorage.setItem(SIDEBAR_WIDTH_KEY, String(width));
  } catch {
    // Not kept this time; the width still applies.
  }
}
