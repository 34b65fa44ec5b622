// Where focus goes when the control that held it leaves the page with the
// part that drew it (a bar, a toast, a dialog's opener): a few steady places
// mark themselves as landings by name, so that a feature can send focus
// there without knowing the component that draws it.

export type Landing = "contents" | "breadcrumb";

const attribute = "data-focus-landing";

/** Props that make an element the landing of this name. */
export function landingProps(name: Landing): Record<string, string> {
  return { [attribute]: name };
}

/** Whether focus has fallen to the page: nothing, or only the body, holds it. */
export function focusLost(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body;
}

/** Focuses `el` if it is a control on the page that takes focus (not hidden, disabled or inert); answers whether it did. */
export function focusIfAble(el: HTMLElement | null | undefined): boolean {
  if (!el?.isConnected || el === document.body) return false;
  el.focus();
  return document.activeElement === el;
}

/** Focuses the first of the named landings that is on the page and takes focus; answers whether one did. */
export function focusLanding(...names: Landing[]): boolean {
  return names.some((name) => focusIfAble(document.querySelector<HTMLElement>(`[${attribute}="${name}"]`)));
}
