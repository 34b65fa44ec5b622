// What keyboard focus can land on inside a part of the page.

const candidateSelector = [
  "button:not([disabled])",
  "input:not([disabled])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "a[href]",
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
 * Keeps Tab and Shift+Tab inside `container` (a dialog, a window of its own):
 * past its last control Tab goes to the first, and Shift+Tab past the first
 * to the last, where the browser or the shell would stop once on nothing
 * outside the page. From the container itself (a dialog holding focus)
 * either goes in; with no control at all focus stays on the container.
 */
export function wrapTab(
  e: { key: string; code: string; shiftKey: boolean; preventDefault: () => void },
  container: HTMLElement,
): void {
  if (!isTabKey(e)) return;
  const list = focusableWithin(container);
  const active = document.activeElement;
  if (list.length === 0) {
    e.preventDefault();
    container.focus();
    return;
  }
  const first = list[0];
  const last = list[list.length - 1];
  if (e.shiftKey && (active === first || active === container)) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && (active === last || active === container)) {
    e.preventDefault();
    first.focus();
  }
}
