// The cards and toasts that float over the page share one rule: none of them
// hides the control that has the focus, and they keep clear of one another
// where the window has room. Where it has none, a layer that can wait steps
// aside (is not drawn) until it has room again; a layer that holds the focus
// never does.
import { useEffect, useState } from "react";

/** Every floating layer: the cards over the chart and the others that mark themselves `data-floating`. */
export const FLOATING_LAYERS = ".floating-card, [data-floating]";

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export const meet = (a: Box, b: Box): boolean => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

/** The boxes of the floating layers drawn now (or, `drawnOrNot`, in the page), but `own`. */
export function otherLayers(own: Element | null, drawnOrNot = false): DOMRect[] {
  return [...document.querySelectorAll(FLOATING_LAYERS)]
    .filter((e) => e !== own && !own?.contains(e) && !e.contains(own) && (drawnOrNot || getComputedStyle(e).visibility !== "hidden"))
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

/** How far down the cards over the chart may reach: below the breadcrumb, which publishes its bottom. */
export function floatingTop(): number {
  return (parseFloat(document.documentElement.style.getPropertyValue("--breadcrumb-bottom")) || 0) + 8;
}

export interface GiveWay {
  /** Also while it meets another drawn floating layer: for a layer that can wait its turn. */
  toLayers?: boolean;
  /**
   * Also while it meets another floating layer, drawn or not: for the layer
   * that comes last, so that it never waits on one that waits on it.
   */
  toAllLayers?: boolean;
  /** Also while a part of it runs past the room it is given (its parts that may shrink have given all they can). */
  toRoom?: boolean;
}

/** Whether `layer` must step aside now (see useStepAside). */
export function mustStepAside(layer: HTMLElement, { toLayers = false, toAllLayers = false, toRoom = false }: GiveWay): boolean {
  if (layer.contains(document.activeElement)) return false;
  const own = layer.getBoundingClientRect();
  const focused = focusedOutside(layer);
  if (focused && meet(own, focused)) return true;
  if ((toLayers || toAllLayers) && otherLayers(layer, toAllLayers).some((b) => meet(own, b))) return true;
  return toRoom && [...layer.children].some((part) => part instanceof HTMLElement && part.offsetTop + part.offsetHeight > layer.clientHeight + 1);
}

/**
 * Runs `check` now and again in the next frame after anything that can move
 * the focus or a layer: focus changes, a resize, a change to the page's
 * elements, their classes or styles, and the end of an entrance or a
 * transition. Answers the function that stops it.
 */
export function watchLayers(check: () => void): () => void {
  let frame = 0;
  const soon = () => {
    if (frame === 0) frame = requestAnimationFrame(() => {
      frame = 0;
      check();
    });
  };
  check();
  const changes = new MutationObserver(soon);
  changes.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["class", "style"] });
  const events = ["focusin", "focusout", "animationend", "transitionend"] as const;
  for (const e of events) document.addEventListener(e, soon);
  window.addEventListener("resize", soon);
  return () => {
    cancelAnimationFrame(frame);
    changes.disconnect();
    for (const e of events) document.removeEventListener(e, soon);
    window.removeEventListener("resize", soon);
  };
}

/**
 * Whether the layer must step aside: while it would cover the focused
 * control, and as `giveWay` says.
 */
export function useStepAside(layer: HTMLElement | null, giveWay: GiveWay = {}): boolean {
  const [aside, setAside] = useState(false);
  const { toLayers, toAllLayers, toRoom } = giveWay;
  useEffect(() => {
    if (!layer) return;
    return watchLayers(() => setAside(mustStepAside(layer, { toLayers, toAllLayers, toRoom })));
  }, [layer, toLayers, toAllLayers, toRoom]);
  return aside;
}
