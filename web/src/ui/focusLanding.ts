// Where focus lands when nothing better is left: a few steady places of the
// view mark themselves as landings by name, tried in this order, so that the
// focus owner finds them without knowing the components that draw them.

export type Landing = "contents" | "back" | "tab" | "breadcrumb";

/** The landings in the order they are tried: the contents list's row, Back, the open sidebar tab, the breadcrumb's current folder. */
export const LANDINGS: readonly Landing[] = ["contents", "back", "tab", "breadcrumb"];

export const LANDING_ATTRIBUTE = "data-focus-landing";

/** Props that make an element the landing of this name. */
export function landingProps(name: Landing): Record<string, string> {
  return { [LANDING_ATTRIBUTE]: name };
}
