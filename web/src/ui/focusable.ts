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
