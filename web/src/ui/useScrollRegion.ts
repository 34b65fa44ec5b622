// A box that scrolls its content. Chromium makes a scroller that overflows
// and holds no control a Tab stop of its own, so that a keyboard user can
// still scroll it; left to the browser, that stop has no name and no role.
// Every scroller of the page is therefore a named part (a region, or the
// list it is), and takes Tab itself exactly when the browser would: while
// its content overflows and nothing inside it can take Tab. Focused, it
// scrolls by the arrows, Page Up/Down, Home and End as the browser's own
// stop would.
import { useLayoutEffect, useState } from "react";

const CONTROL = "button, input, select, textarea, a[href], summary, [tabindex]";

/** What names the scroller: a text of its own, or the id of what labels it. */
export type ScrollRegionName = { label: string } | { labelledBy: string };

export interface ScrollRegionProps<E extends HTMLElement> {
  ref: (el: E | null) => void;
  role?: "region" | "group";
  "aria-label"?: string;
  "aria-labelledby"?: string;
  "data-scroll-region": "";
}

const scrolls = (overflow: string) => overflow === "auto" || overflow === "scroll";

/** Whether its content overflows along an axis it scrolls. */
function overflows(el: HTMLElement): boolean {
  const style = getComputedStyle(el);
  return (scrolls(style.overflowY) && el.scrollHeight > el.clientHeight) || (scrolls(style.overflowX) && el.scrollWidth > el.clientWidth);
}

/**
 * Whether Tab can reach a control inside it, once it can reach the box: a
 * dialog that makes the whole view inert for a while changes nothing here.
 */
function holdsStop(el: HTMLElement): boolean {
  for (const c of el.querySelectorAll<HTMLElement>(CONTROL)) {
    const inert = c.closest("[inert]");
    if (c.tabIndex < 0 || c.matches(":disabled") || (inert !== null && el.contains(inert))) continue;
    if (c.checkVisibility?.({ checkVisibilityCSS: true, visibilityProperty: true }) ?? true) return true;
  }
  return false;
}

/**
 * Keeps `el`'s Tab stop in step with its content. While it holds focus it
 * keeps its stop (focus taken from it would fall on the page); once focus
 * has left it is judged again.
 */
export function syncScrollStop(el: HTMLElement): void {
  const stop = el.ownerDocument.activeElement === el || (overflows(el) && !holdsStop(el));
  if (stop && el.getAttribute("tabindex") !== "0") el.tabIndex = 0;
  else if (!stop && el.hasAttribute("tabindex")) el.removeAttribute("tabindex");
}

/**
 * Props for an element that scrolls: spread them on it. `role` null keeps
 * the element's own role (a list); a group holds regions of its own (cards). The Tab stop
 * is set on the element directly, watched from its own and its content's
 * changes of size, and the content's changes (a control enabled, added).
 */
export function useScrollRegion<E extends HTMLElement>(name: ScrollRegionName, role: "region" | "group" | null = "region"): ScrollRegionProps<E> {
  const [el, setEl] = useState<E | null>(null);
  useLayoutEffect(() => {
    if (!el) return;
    const sync = () => syncScrollStop(el);
    const sizes = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(sync);
    const watchSizes = () => {
      if (!sizes) return;
      sizes.disconnect();
      sizes.observe(el);
      for (const child of el.children) sizes.observe(child);
    };
    const changes = new MutationObserver((records) => {
      if (records.some((r) => r.type === "childList" && r.target === el)) watchSizes();
      sync();
    });
    changes.observe(el, {
      subtree: true,
      childList: true,
      characterData: true,
      attributes: true,
      attributeFilter: ["disabled", "hidden", "inert", "tabindex", "class", "style"],
    });
    watchSizes();
    el.addEventListener("focusout", sync);
    sync();
    return () => {
      sizes?.disconnect();
      changes.disconnect();
      el.removeEventListener("focusout", sync);
    };
  }, [el]);
  return {
    ref: setEl,
    ...(role === null ? {} : { role }),
    ...("label" in name ? { "aria-label": name.label } : { "aria-labelledby": name.labelledBy }),
    "data-scroll-region": "",
  };
}
