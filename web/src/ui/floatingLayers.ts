// The cards and toasts that float over the page share one rule. They stand
// in one order, the user's own doing first (LAYER_ORDER). A layer steps
// aside, that is, is not drawn and is out of the tab order, while it would
// hide the focused control, while it meets a drawn layer that comes before
// it, or (for a layer that asks) while its content runs past the room it is
// given. A layer that holds the focus never steps aside. Whether a layer is
// drawn never depends on the layers after it, so no two wait on each other.
import { useEffect, useState } from "react";

/**
 * The floating layers, first to last: the trash bar (the marks the user
 * made), the explanation panel (what they asked about), the cleaned-up toast
 * (what they just freed, for its few seconds), the scan toast, and the
 * update card (news that can wait). Each marks its element with
 * `data-floating` set to its name.
 */
export const LAYER_ORDER = ["trash-bar", "explain-panel", "cleaned-toast", "scan-toast", "update-card"] as const;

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

/** The focused control's box with its focus ring, unless the focus is in `own` or nowhere. */
function focusedOutside(own: Element): Box | null {
  const focused = document.activeElement;
  if (!focused || focused === document.body || own.contains(focused)) return null;
  const box = focused.getBoundingClientRect();
  const style = getComputedStyle(focused);
  const ring = style.outlineStyle === "none" ? 0 : Math.max(0, parseFloat(style.outlineOffset) + parseFloat(style.outlineWidth));
  return { left: box.left - ring, top: box.top - ring, right: box.right + ring, bottom: box.bottom + ring };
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

/** Whether `layer`, of the given name, must step aside now (see useStepAside). */
export function mustStepAside(layer: HTMLElement, name: LayerName, { toRoom = false }: GiveWay = {}): boolean {
  if (layer.contains(document.activeElement)) return false;
  const own = layer.getBoundingClientRect();
  const focused = focusedOutside(layer);
  if (focused && meet(own, focused)) return true;
  const place = LAYER_ORDER.indexOf(name);
  const before = layers().filter((e) => e !== layer && rank(e) >= 0 && rank(e) < place && drawn(e));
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
  };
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
