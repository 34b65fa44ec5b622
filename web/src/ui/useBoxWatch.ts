// Keeps something outside React in step with an element's box.
import { useLayoutEffect } from "react";

/**
 * Calls `measure` with `element` at once and whenever its box changes size
 * (and, with `withWindow`, whenever the window does, for a box that moves
 * without changing size); calls `clear` when the element goes. Both must be
 * stable (module functions, state setters or memoised callbacks).
 */
export function useBoxWatch(
  element: HTMLElement | null,
  measure: (element: HTMLElement) => void,
  clear: () => void,
  withWindow = false,
): void {
  useLayoutEffect(() => {
    if (!element) return;
    const run = () => measure(element);
    run();
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(run);
    observer?.observe(element);
    if (withWindow) window.addEventListener("resize", run);
    return () => {
      observer?.disconnect();
      if (withWindow) window.removeEventListener("resize", run);
      clear();
    };
  }, [element, measure, clear, withWindow]);
}
