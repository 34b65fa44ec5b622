// The cards and toasts that float over the page share one rule. They stand
// in one order, the user's own doing first (LAYER_ORDER), except that a
// layer the user has just asked for, or the one that holds the focus, comes
// before them all. A layer steps aside, that is, is not drawn and is out of
// the tab order, while it would hide the focused control, while it meets a
// drawn layer that comes before it, or (for a layer that asks) while its
// content runs past the room it is given. A layer that holds the focus, or
// that focus is on its way into, never steps aside; nor does the layer just
// asked for, which takes the focus next. Whether a layer is drawn never
// depends on the layers after it, so no two wait on each other. A modal
// dialog moves none of them: its controls are drawn over every layer.
import { useEffect, useState } from "react";
import { focusLost } from "./focusable";

/**
 * The floating layers, first to last: the trash bar (the marks the user
 * made), the explanation panel (what they asked about), the cleaned-up toast
 * (what they just freed, for its few seconds), the scan toast, the update
 * card (news that can wait), and the card of a layer that failed to draw.
 * Each marks its element with `data-floating` set to its name.
 */
export const LAYER_ORDER = ["trash-bar", "explain-panel", "cleaned-toast", "scan-toast", "update-card", "failed-layer"] as const;

export type LayerName = (typeof LAYER_ORDER)[number];

/** The class of a layer that has stepped aside (floating.css). */
export const ASIDE = "floating-aside";

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export const meet = (a: Box, b: Box): boolean => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

const layers = () => [...document.querySelectorAll<HTMLElement>("[data-floating]")];
const rank = (layer: Element) => LAYER_ORDER.indexOf(layer.getAttribute("data-floating") as LayerName);
const drawn = (layer: Element) => getComputedStyle(layer).visibility !== "hidden";

/**
 * The boxes of the floating layers in the page but `own`: those drawn now,
 * or (`drawnOrNot`) also those waiting their turn, whose place is kept.
 */
export function otherLayers(own: Element | null, drawnOrNot = false): DOMRect[] {
  return layers()
    .filter((e) => e !== own && (drawnOrNot || drawn(e)))
    .map((e) => e.getBoundingClientRect());
}

// Between a control's focusout and the next one's focusin the page's focus
// is nowhere; a check run then (by an event handler or the page's changes)
// must still see where it is going, or it would hide that control's layer
// and the browser would drop the move.
let arriving: Element | null = null;
/** The layer the user has just asked for, until the focus settles outside it. */
let requested: HTMLElement | null = null;
/** Every watch's check, for a request to run them all at once. */
const watches = new Set<() => void>();

function onFocusOut(e: FocusEvent): void {
  arriving = e.relatedTarget instanceof Element ? e.relatedTarget : null;
  // A move the browser drops leaves no focusin to clear it; the next frame does.
  if (arriving) requestAnimationFrame(() => void (arriving = null));
}

function onFocusIn(e: FocusEvent): void {
  arriving = null;
  if (requested && !(e.target instanceof Node && requested.contains(e.target))) requested = null;
}

/** Where the focus is, or is on its way to. */
function focusTarget(): Element | null {
  return focusLost() && arriving?.isConnected ? arriving : document.activeElement;
}

function holdsFocus(layer: Element): boolean {
  const focused = focusTarget();
  return focused !== null && layer.contains(focused);
}

/** The layer just asked for, while it is still on the page. */
function asked(): HTMLElement | null {
  if (requested && !requested.isConnected) requested = null;
  return requested;
}

/**
 * The part of the focused control that shows, with its focus ring, unless
 * the focus is in `own` or nowhere: its box cut by the boxes that clip it (a
 * card in a scrolling list shows only as far as the list does).
 */
function focusedOutside(own: Element): Box | null {
  const focused = focusTarget();
  if (!focused || focused === document.body || own.contains(focused)) return null;
  // A modal dialog is drawn over every layer behind its overlay, and nothing
  // else can be reached while it is open: those layers hide none of its
  // controls, and stay where the user left them.
  const modal = focused.closest('[aria-modal="true"]');
  if (modal !== null && !modal.contains(own)) return null;
  const r = focused.getBoundingClientRect();
  const style = getComputedStyle(focused);
  const ring = style.outlineStyle === "none" ? 0 : Math.max(0, parseFloat(style.outlineOffset) + parseFloat(style.outlineWidth));
  let box: Box = { left: r.left - ring, top: r.top - ring, right: r.right + ring, bottom: r.bottom + ring };
  for (let e: Element | null = focused; e && e !== document.documentElement; e = e.parentElement) {
    const s = e === focused ? style : getComputedStyle(e);
    if (e !== focused && (s.overflowX !== "visible" || s.overflowY !== "visible")) {
      const c = e.getBoundingClientRect();
      box = { left: Math.max(box.left, c.left), top: Math.max(box.top, c.top), right: Math.min(box.right, c.right), bottom: Math.min(box.bottom, c.bottom) };
    }
    // Nothing round a fixed box clips it.
    if (s.position === "fixed") break;
  }
  return box.left < box.right && box.top < box.bottom ? box : null;
}

/**
 * How far down the cards over the chart may reach: `--floating-top`
 * (floating.css: below the breadcrumb, or the window's top), read as a length.
 */
export function floatingTop(): number {
  return parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--floating-top")) || 0;
}

export interface GiveWay {
  /** Also while a part of it runs past the room it is given (its parts that may shrink have given all they can). */
  toRoom?: boolean;
}

/**
 * Whether `layer` comes before every other now: it is the one just asked
 * for, or it holds the focus. It never steps aside, and may take room that
 * the layers it meets give up for it.
 */
export function leads(layer: Element): boolean {
  return layer === asked() || holdsFocus(layer);
}

/** Whether `layer`, of the given name, must step aside now (see useStepAside). */
export function mustStepAside(layer: HTMLElement, name: LayerName, { toRoom = false }: GiveWay = {}): boolean {
  if (leads(layer)) return false;
  const own = layer.getBoundingClientRect();
  const focused = focusedOutside(layer);
  if (focused && meet(own, focused)) return true;
  const place = LAYER_ORDER.indexOf(name);
  const before = layers().filter((e) => e !== layer && (leads(e) || (rank(e) >= 0 && rank(e) < place)) && drawn(e));
  if (before.some((e) => meet(own, e.getBoundingClientRect()))) return true;
  return toRoom && [...layer.children].some((part) => part instanceof HTMLElement && part.offsetTop + part.offsetHeight > layer.clientHeight + 1);
}

/**
 * Runs `check` after anything that can move the focus or a layer: focus
 * changes, a resize, a change to the page's elements, their classes or
 * styles, and the end of an entrance or a transition. It runs at once, in
 * the task that made the change, so that no frame is drawn with a layer
 * over a control that has just taken focus or a layer that has just moved
 * over it; and again in the next frame, once entrances and layouts have
 * moved on. Answers the function that stops it.
 */
export function watchLayers(check: () => void): () => void {
  let frame = 0;
  const nowAndSoon = () => {
    check();
    if (frame === 0) frame = requestAnimationFrame(() => {
      frame = 0;
      check();
    });
  };
  check();
  // The first watch follows where focus goes, ahead of every check.
  if (watches.size === 0) {
    window.addEventListener("focusout", onFocusOut, true);
    window.addEventListener("focusin", onFocusIn, true);
  }
  watches.add(nowAndSoon);
  const changes = new MutationObserver(nowAndSoon);
  changes.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["class", "style"] });
  const events = ["focusin", "focusout", "animationend", "transitionend"] as const;
  for (const e of events) document.addEventListener(e, nowAndSoon);
  window.addEventListener("resize", nowAndSoon);
  return () => {
    cancelAnimationFrame(frame);
    changes.disconnect();
    for (const e of events) document.removeEventListener(e, nowAndSoon);
    window.removeEventListener("resize", nowAndSoon);
    watches.delete(nowAndSoon);
    if (watches.size === 0) {
      window.removeEventListener("focusout", onFocusOut, true);
      window.removeEventListener("focusin", onFocusIn, true);
      arriving = null;
      requested = null;
    }
  };
}

/**
 * The user has just asked for `layer`, which takes the focus next (call it
 * before focusing into it): it is drawn at once, and in this same task every
 * layer that does not hold the focus gives way to it where they meet. It
 * keeps that rank until the focus settles outside it; from then on the
 * order rules again.
 */
export function requestLayer(layer: HTMLElement): void {
  requested = layer;
  layer.classList.remove(ASIDE);
  for (const check of [...watches]) check();
}

/**
 * Whether the layer must step aside by the shared rule: while it would cover
 * the focused control, while it meets a drawn layer before it, and as
 * `giveWay` says. The layer's element carries `data-floating={name}` and,
 * while this answers true, the class ASIDE.
 */
export function useStepAside(layer: HTMLElement | null, name: LayerName, giveWay: GiveWay = {}): boolean {
  const [aside, setAside] = useState(false);
  const { toRoom } = giveWay;
  useEffect(() => {
    if (!layer) return;
    return watchLayers(() => {
      const now = mustStepAside(layer, name, { toRoom });
      // On the element at once as well: a render comes only after the next
      // frame is drawn, which would show the layer where it must not be.
      layer.classList.toggle(ASIDE, now);
      setAside(now);
    });
  }, [layer, name, toRoom]);
  return aside;
}
