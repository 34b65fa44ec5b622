// What keyboard focus can land on inside a part of the page.

const candidateSelector = [
  "button:not([disabled])",
  "input:not([disabled])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "a[href]",
  // A disclosure's summary, which Tab stops at as at a button.
  "summary",
  '[tabindex="0"]',
].join(",");

/**
 * Whether a key press is Tab or Shift+Tab. WebKitGTK names the key of
 * Shift+Tab "Unidentified" (the display server sends it as a key of its
 * own); the key it was pressed on still says Tab.
 */
export function isTabKey(e: { key: string; code: string }): boolean {
  return e.key === "Tab" || (e.key === "Unidentified" && e.code === "Tab");
}

/** Nothing holds focus: the page itself has it, or an element that has left the page. */
export function focusLost(): boolean {
  const a = document.activeElement;
  return a === null || a === document.body || a === document.documentElement || !a.isConnected;
}

/** Whether nothing between `el` and `within` hides it. */
export function displayed(el: Element, within: Element): boolean {
  for (let e: Element | null = el; e && e !== within; e = e.parentElement) {
    if (e instanceof HTMLElement && e.hidden) return false;
    if (getComputedStyle(e).display === "none") return false;
  }
  return true;
}

/** The enabled, displayed controls inside `container`, in document order. */
export function focusableWithin(container: HTMLElement): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(candidateSelector)].filter((el) => displayed(el, container));
}

/**
 * Where Tab (Shift+Tab when `back`) from `from` goes round instead of
 * leaving `stops` (in document order), where the browser or the shell would
 * stop once on nothing outside the page: past the last stop to the first,
 * before the first to the last, and so from the only stop to itself. Null
 * while the browser's own move stays among them.
 */
export function tabRound(stops: readonly HTMLElement[], from: Element, back: boolean): HTMLElement | null {
  const follows = (el: HTMLElement) => (from.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
  const onward = back ? stops.some((el) => el !== from && !follows(el)) : stops.some(follows);
  if (onward) return null;
  return (back ? stops.at(-1) : stops[0]) ?? null;
}

/**
 * Keeps Tab and Shift+Tab inside `container` (a dialog, a window of its own)
 * by tabRound. From the container itself (a dialog holding focus) either
 * goes in; with no control at all focus stays on the container.
 */
export function wrapTab(
  e: { key: string; code: string; shiftKey: boolean; preventDefault: () => void },
  container: HTMLElement,
): void {
  if (!isTabKey(e)) return;
  const list = focusableWithin(container);
  const active = document.activeElement;
  let to: HTMLElement | null;
  if (list.length === 0) to = container;
  else if (active === container || active === null) to = e.shiftKey ? list[list.length - 1] : list[0];
  else to = tabRound(list, active, e.shiftKey);
  if (to === null) return;
  e.preventDefault();
  to.focus();
}
