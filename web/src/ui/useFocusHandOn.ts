// Keeps focus on the page when the focused control inside a part of it
// leaves with what drew it (a row of a list, the whole part): the like
// control now in its place takes the focus, else the one before it, else the
// part's own fallback, else the page's landings.
import { useCallback, useLayoutEffect, useRef, type FocusEvent } from "react";
import { focusIfAble, focusLanding, focusLost } from "./focusLanding";

export interface FocusHandOn<E extends HTMLElement> {
  /** The part's element, which may come and go. */
  ref: (el: E | null) => void;
  onFocus: (e: FocusEvent<E>) => void;
  onBlur: (e: FocusEvent<E>) => void;
}

/**
 * `rows`: the selector of the like controls (one per row) inside the part;
 * `fallback`: where focus goes when none of them is left, before the
 * contents list and the breadcrumb. Checked after every render of the
 * component that calls it, so that component must render when the part
 * changes.
 */
export function useFocusHandOn<E extends HTMLElement>(rows: string, fallback?: () => HTMLElement | null | undefined): FocusHandOn<E> {
  const part = useRef<E | null>(null);
  // The focused control and, when it is one of the rows, its place among them.
  const held = useRef<{ el: HTMLElement; index: number } | null>(null);
  const rowsNow = useCallback(() => [...(part.current?.querySelectorAll<HTMLElement>(rows) ?? [])], [rows]);

  useLayoutEffect(() => {
    const was = held.current;
    if (!was) return;
    if (was.el.isConnected) {
      // Rows before it may have gone while it stayed.
      if (was.index >= 0) was.index = rowsNow().indexOf(was.el);
      return;
    }
    held.current = null;
    if (!focusLost()) return;
    const now = rowsNow();
    if (was.index >= 0 && (focusIfAble(now[was.index]) || focusIfAble(now[was.index - 1]))) return;
    if (focusIfAble(fallback?.())) return;
    focusLanding("contents", "breadcrumb");
  });

  return {
    ref: useCallback((el: E | null) => {
      part.current = el;
    }, []),
    onFocus: (e) => {
      if (!(e.target instanceof HTMLElement)) return;
      held.current = { el: e.target, index: rowsNow().indexOf(e.target) };
    },
    onBlur: (e) => {
      if (e.relatedTarget instanceof Node && e.currentTarget.contains(e.relatedTarget)) return;
      // Focus leaving with the window (a native menu opened) is still the part's.
      if (e.relatedTarget === null && !document.hasFocus()) return;
      held.current = null;
    },
  };
}
