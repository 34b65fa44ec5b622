// One owner for keyboard focus in the main window's view: the results and
// the bars, panels and cards over them.
//
// It knows the focused control by what it is (the kind of control and the
// item it acts on, from the data attributes of focusProps) and keeps the like
// controls around it in the order they were last drawn. Whenever that control
// leaves the page, is hidden or is made unavailable, focus lands again before
// the next key can be read (the page's mutations are seen in the same task):
//   1. on the same control, if it is drawn again;
//   2. else on the like control now in its place;
//   3. else on the one before it;
//   4. else on the view's landing (focusLanding).
// A control inside another (a row's buttons) falls back to the control it
// sits in. A closing dialog, panel or toast hands its return target to the
// owner (rememberFocus, restoreFocus), which applies the same rules to it.
// Items on their way out (moved to the trash, still listed until the next
// poll) never take focus. After a folder change the control that made it
// keeps focus while drawn; otherwise focus lands on the folder's row. Tab
// and Shift+Tab go round the view's controls without leaving the page,
// which would cost a key press on nothing in the browser and in the shell;
// under a layer that places focus on its own they go round that layer and
// what is drawn over it. A key that scrolls the focused control out of its
// list carries focus to a control still in view; so does a change of the
// layout (the window, the sidebar, a layer moved) that takes it out of
// sight, unless its list can scroll it back into view.
import { pathSeparator } from "../platform";
import { leads } from "./floatingLayers";
import { LANDINGS, LANDING_ATTRIBUTE, type Landing } from "./focusLanding";
import { displayed, focusLost, isTabKey, tabRound } from "./focusable";

export { focusLost } from "./focusable";

const KIND = "data-focus-kind";
const ITEM = "data-focus-item";
const OWN = "data-own-focus";

/** Props that name a control to the owner: its kind and the item it acts on. */
export function focusProps(kind: string, item?: string | null): Record<string, string> {
  return item === undefined || item === null ? { [KIND]: kind } : { [KIND]: kind, [ITEM]: item };
}

/** Props for a layer over the view that places focus on its own (the start screen); the owner leaves it alone. */
export const ownFocusProps: Readonly<Record<string, string>> = { [OWN]: "" };

interface Identity {
  kind: string;
  item: string | null;
}

/** A control as the owner remembers it. */
export interface FocusMark {
  el: HTMLElement;
  /** Null for a control without a kind: only the element itself is known. */
  id: Identity | null;
  /** The drawn controls of its kind, in document order, as last seen. */
  order: readonly Identity[];
  /** The named control it sits in (a row, for the row's buttons). */
  home: FocusMark | null;
  /** Where its like controls are looked for. */
  within: HTMLElement;
}

const CONTROL = "button, input, select, textarea, a[href], summary, [tabindex]";

let root: HTMLElement | null = null;
let held: FocusMark | null = null;
/** Focus was last outside the view (a dialog, the start screen), whose layer hands it back itself. */
let away = false;
/** The control the last key or pointer press went to. */
let lastPressed: Element | null = null;
const leaving = new Set<string>();
/** The user's last press was a pointer's or a wheel's, not a key's. */
let pointerLast = false;
/**
 * The control focus is on its way to: between the old control's focusout and
 * the new one's focusin the page holds focus, and what the old one's going
 * changes meanwhile (a row that hides its buttons) is no loss to repair.
 */
let arriving: Element | null = null;

/** Drawn: on the page and rendered, not hidden by its own or an ancestor's style. */
function isDrawn(el: Element): boolean {
  if (!el.isConnected) return false;
  if (typeof el.checkVisibility === "function") return el.checkVisibility({ checkVisibilityCSS: true, visibilityProperty: true });
  return displayed(el, el.ownerDocument.documentElement) && getComputedStyle(el).visibility !== "hidden";
}

function takesFocus(el: HTMLElement): boolean {
  return el.matches(CONTROL) && !el.matches(":disabled") && el.closest("[inert]") === null && isDrawn(el);
}

function itemOf(el: Element): string | null {
  return el.closest(`[${ITEM}]`)?.getAttribute(ITEM) ?? null;
}

function isLeaving(el: Element): boolean {
  const item = itemOf(el);
  if (item === null || leaving.size === 0) return false;
  for (const p of leaving) if (item === p || item.startsWith(p + pathSeparator)) return true;
  return false;
}

/** Can take focus now, and is not on its way out. */
function usable(el: HTMLElement): boolean {
  return takesFocus(el) && !isLeaving(el);
}

function inView(el: Element | null): boolean {
  return root !== null && el instanceof HTMLElement && root.contains(el) && el.closest(`[${OWN}]`) === null;
}

/** Whether the view takes keys: not behind a modal dialog, nor under a layer that places focus on its own. */
function guarding(): boolean {
  return root !== null && root.closest("[inert]") === null && root.querySelector(`[${OWN}]`) === null;
}

function identityOf(el: Element): Identity | null {
  const kind = el.getAttribute(KIND);
  return kind === null ? null : { kind, item: el.getAttribute(ITEM) };
}

const same = (a: Identity, b: Identity) => a.kind === b.kind && a.item === b.item;

/** The named controls in `within`; in the view, not those of a layer that places focus on its own. */
function named(within: HTMLElement): HTMLElement[] {
  const all = [...within.querySelectorAll<HTMLElement>(`[${KIND}]`)];
  return within === root ? all.filter((e) => e.closest(`[${OWN}]`) === null) : all;
}

function markOf(el: HTMLElement): FocusMark {
  const within = inView(el) ? root! : el.ownerDocument.body;
  const id = identityOf(el);
  const order = id === null ? [] : named(within).filter((e) => e.getAttribute(KIND) === id.kind && isDrawn(e)).map((e) => identityOf(e)!);
  const home = el.parentElement?.closest<HTMLElement>(`[${KIND}]`) ?? null;
  return { el, id, order, home: home !== null && within.contains(home) ? markOf(home) : null, within };
}

/** The usable control of this identity, if one is drawn. */
function find(within: HTMLElement, id: Identity): HTMLElement | null {
  return named(within).find((e) => {
    const other = identityOf(e);
    return other !== null && same(other, id) && usable(e);
  }) ?? null;
}

/** Where focus goes in place of the marked control, by the rules above; null when only a landing is left. */
function resolve(mark: FocusMark): HTMLElement | null {
  const levels = mark.home ? [mark, mark.home] : [mark];
  for (const m of levels) {
    if (usable(m.el)) return m.el;
    const again = m.id && find(m.within, m.id);
    if (again) return again;
  }
  for (const m of levels) {
    const id = m.id;
    if (id === null) continue;
    const instead = inPlaceOf(m.order, m.order.findIndex((o) => same(o, id)), (o) => find(m.within, o));
    if (instead) return instead;
  }
  return null;
}

/**
 * What takes the place of `order[at]`, gone, among its like ones in the
 * order they were last drawn: the first after it that `take` finds, else
 * the nearest before it; null when none is left (or `at` is not in the
 * order). The same rule for focus and for a list's Tab stop.
 */
export function inPlaceOf<T, R>(order: readonly T[], at: number, take: (one: T) => R | null | undefined): R | null {
  if (at < 0) return null;
  for (let j = at + 1; j < order.length; j++) {
    const next = take(order[j]);
    if (next !== null && next !== undefined) return next;
  }
  for (let j = at - 1; j >= 0; j--) {
    const before = take(order[j]);
    if (before !== null && before !== undefined) return before;
  }
  return null;
}

/** The landing of this name, or what takes its place when its item is on its way out. */
function landingOf(within: ParentNode, name: Landing): HTMLElement | null {
  const el = within.querySelector<HTMLElement>(`[${LANDING_ATTRIBUTE}="${name}"]`);
  if (!el) return null;
  if (usable(el)) return el;
  return isDrawn(el) && isLeaving(el) ? resolve(markOf(el)) : null;
}

/** The controls that Tab stops at, in order: those of a layer that places focus on its own among them. */
function tabStops(within: HTMLElement): HTMLElement[] {
  return [...within.querySelectorAll<HTMLElement>(CONTROL)].filter((el) => el.tabIndex >= 0 && takesFocus(el));
}

function land(mark: FocusMark | null, instead: HTMLElement | null = null): void {
  const within = mark?.within ?? root ?? document.body;
  let target = mark ? resolve(mark) : null;
  if (!target && instead !== null && usable(instead)) target = instead;
  // The landings belong to the view: a mark elsewhere (inside a dialog) has
  // only itself while the view is behind something or holds focus already;
  // else a control gone from elsewhere (a menu's entry) lands in the view.
  const active = document.activeElement;
  const settled = inView(active) && usable(active as HTMLElement);
  if (!target && (mark === null || within === root || root === null || (guarding() && !settled))) {
    const home = root ?? within;
    target = LANDINGS.map((name) => landingOf(home, name)).find((el) => el !== null) ?? null;
    if (!target && root !== null) target = tabStops(root).find((el) => inView(el)) ?? null;
  }
  // Under a layer that places focus on its own (the start screen), focus
  // with nowhere else to go goes to that layer's first control: lost from a
  // control over the view, or still in a dialog that hands it back as it
  // closes (the dialog's opener gone with its action), which would leave it
  // on nothing.
  if (!target && root !== null && !(root.contains(active) && usable(active as HTMLElement))) target = ownLayerLanding(root);
  if (!target) return;
  target.focus();
  if (document.activeElement === target) keepPlace(target);
}

/**
 * The control focus has just landed on is the user's place, to be kept in
 * sight, whatever is still drawn over it in this task: the dialog or panel
 * that hands focus back goes only after it has done so, and the note taken
 * as focus arrived saw that layer over the control. A change of the layout
 * (a card above it answered, the window resized) then scrolls it back into
 * view, or carries focus to the nearest control that shows.
 */
function keepPlace(el: HTMLElement): void {
  if (!inView(el)) return;
  const { box, port } = placeOf(el);
  seen = { el, box, port, shown: true };
}

/**
 * A layer's first control: the first that Tab reaches in it, else the part
 * of it that holds focus (a screen, or a placeholder while its content is on
 * its way) rather than nothing.
 */
export function firstControl(layer: HTMLElement): HTMLElement | null {
  return tabStops(layer)[0] ?? layer.querySelector<HTMLElement>("[tabindex]");
}

/**
 * The first control of the layer that places focus on its own: a control,
 * not the whole screen, which every layer over it would step aside for.
 */
function ownLayerLanding(view: HTMLElement): HTMLElement | null {
  const layer = view.querySelector<HTMLElement>(`[${OWN}]`);
  return layer ? firstControl(layer) : null;
}

/** The view's landing of this name, when one is drawn that can take focus. */
export function viewLanding(name: Landing): HTMLElement | null {
  return root ? landingOf(root, name) : null;
}

/** Brings the remembered control's order up to date while it is drawn. */
function refresh(mark: FocusMark): void {
  const fresh = markOf(mark.el);
  mark.id = fresh.id;
  mark.order = fresh.order;
  mark.home = fresh.home;
}

/** After the view changed: lands focus again when its control has gone, else keeps its neighbours current. */
function check(): void {
  const mark = held;
  if (!mark) return;
  if (focusLost() && arriving?.isConnected) return;
  const gone = focusLost() ? !away : document.activeElement === mark.el;
  if (gone && !usable(mark.el) && (guarding() || focusLost())) land(mark);
  else if (isDrawn(mark.el)) refresh(mark);
}

function onMutations(records: MutationRecord[]): void {
  // The chart's own drawing changes nothing that takes focus.
  if (records.every((r) => r.target instanceof SVGElement)) return;
  if (leaving.size > 0 && root) {
    const drawn = named(root).map(itemOf);
    for (const p of leaving) {
      if (!drawn.some((item) => item !== null && (item === p || item.startsWith(p + pathSeparator)))) leaving.delete(p);
    }
  }
  check();
  // After every other watcher of these changes has had its say (a panel
  // refitted to a card that grew, a layer stepped aside), still before the
  // frame: judged earlier, the focused control would seem cut by a box
  // about to grow round it, and focus would leave it.
  queueMicrotask(keepInSight);
}

function onFocusIn(e: FocusEvent): void {
  const el = e.target as Element | null;
  arriving = null;
  // Focus in a dialog or in a layer of its own leaves the view's control remembered.
  away = !inView(el);
  if (!away && held?.el !== el) held = markOf(el as HTMLElement);
  note();
  watchFocused();
}

/** Before any other listener of the focusout (React's, whose renders come in between): where focus is going. */
function onFocusLeaving(e: FocusEvent): void {
  const to = e.relatedTarget instanceof Element ? e.relatedTarget : null;
  arriving = to;
  // A move the browser gives up (its target gone meanwhile) is judged once the task is over.
  if (to !== null)
    setTimeout(() => {
      if (arriving !== to) return;
      arriving = null;
      check();
    }, 0);
}

function onFocusOut(e: FocusEvent): void {
  // A press on something that takes no focus (the chart, a card's text) drops
  // focus on the page; a window losing focus keeps its element active.
  if (e.relatedTarget !== null || held === null || e.target !== held.el) return;
  queueMicrotask(() => {
    if (held && !away && focusLost()) land(held);
  });
}

function onPress(e: Event): void {
  pointerLast = e.type !== "keydown";
  if (e.type !== "wheel") lastPressed = e.target instanceof Element ? e.target.closest(CONTROL) : null;
}

/** The part of `scroller` that shows its content, within the window. */
function viewport(scroller: Element): DOMRect {
  const box = scroller.getBoundingClientRect();
  const left = Math.max(box.left + scroller.clientLeft, 0);
  const top = Math.max(box.top + scroller.clientTop, 0);
  const right = Math.min(box.left + scroller.clientLeft + scroller.clientWidth, innerWidth);
  const bottom = Math.min(box.top + scroller.clientTop + scroller.clientHeight, innerHeight);
  return new DOMRect(left, top, Math.max(right - left, 0), Math.max(bottom - top, 0));
}

/**
 * Whether `el` shows in `port`: wholly, not covered at its middle nor near
 * its corners (a bar held at the top of a list covers what passes under
 * it); or, when it is larger than `port` or `wholly` is false, in part.
 */
function showsIn(el: HTMLElement, port: DOMRect, wholly: boolean): boolean {
  const box = el.getBoundingClientRect();
  const whole = wholly && box.width <= port.width && box.height <= port.height;
  const left = Math.max(box.left, port.left);
  const top = Math.max(box.top, port.top);
  const right = Math.min(box.right, port.right);
  const bottom = Math.min(box.bottom, port.bottom);
  if (right <= left || bottom <= top) return false;
  if (whole && (left > box.left + 0.5 || top > box.top + 0.5 || right < box.right - 0.5 || bottom < box.bottom - 0.5)) return false;
  const at = (f: number) => {
    const hit = document.elementFromPoint(left + f * (right - left), top + f * (bottom - top));
    if (hit === null) return false;
    if (hit === el || el.contains(hit)) return true;
    // A floating layer that does not lead steps aside, in this same task, for
    // the control that has the focus: it hides none that focus is on or goes to.
    const layer = hit.closest("[data-floating]");
    return layer !== null && !layer.contains(el) && !leads(layer);
  };
  const spots = [0.5, 0.15, 0.85];
  return whole ? spots.every(at) : spots.some(at);
}

/** Whether `scroller` clips `el`: nothing fixed lies between them. */
function clips(scroller: Element, el: Element): boolean {
  for (let e = el.parentElement; e !== null && e !== scroller; e = e.parentElement) {
    if (getComputedStyle(e).position === "fixed") return false;
  }
  return true;
}

/** The nearest box that scrolls `el`, with nothing fixed between them. */
function scrollerOf(el: Element): Element | null {
  for (let e = el.parentElement; e !== null && e !== document.body; e = e.parentElement) {
    const style = getComputedStyle(e);
    if (["auto", "scroll"].includes(style.overflowY) || ["auto", "scroll"].includes(style.overflowX)) return e;
    if (style.position === "fixed") return null;
  }
  return null;
}

/** Focus to the control nearest `from` that still shows in `scroller`, wholly if one does; answers whether one took it. */
function carryFocus(scroller: Element, from: HTMLElement): boolean {
  const port = viewport(scroller);
  const at = from.getBoundingClientRect();
  const distance = (el: HTMLElement) => {
    const box = el.getBoundingClientRect();
    return Math.hypot(box.left + box.width / 2 - (at.left + at.width / 2), box.top + box.height / 2 - (at.top + at.height / 2));
  };
  // Controls and named parts (rows) that Tab or the arrows reach; not the parts that only hold focus.
  const candidates = [...scroller.querySelectorAll<HTMLElement>(CONTROL)].filter(
    (el) => el !== from && (el.tabIndex >= 0 || el.hasAttribute(KIND)) && takesFocus(el) && clips(scroller, el),
  );
  const near = (wholly: boolean) =>
    candidates.filter((el) => showsIn(el, port, wholly)).reduce<HTMLElement | null>((best, el) => (best === null || distance(el) < distance(best) ? el : best), null);
  const to = near(true) ?? near(false);
  if (!to) return false;
  to.focus({ preventScroll: true });
  return true;
}

// A key that scrolls a list or a panel (End, Page Down, an arrow on a
// button) moves its content under the focused control without moving focus.
// Once the control has left the part of its scroller that shows, focus goes
// to the control nearest to it that still shows there, so that the next key
// acts on something the user sees. A scroll by the wheel or a pointer leaves
// focus where it is: the user looks round and comes back to it.
function onScroll(e: Event): void {
  const scroller = e.target;
  const active = document.activeElement;
  if (pointerLast || !(scroller instanceof Element) || !(active instanceof HTMLElement) || active === scroller) return note();
  if (scroller.contains(active) && clips(scroller, active) && !showsIn(active, viewport(scroller), true)) carryFocus(scroller, active);
  note();
}

/** Where the focused control was last seen, the part of its scroller that showed, and whether it showed whole there. */
let seen: { el: Element; box: DOMRect; port: DOMRect; shown: boolean } | null = null;

function placeOf(el: HTMLElement) {
  const scroller = scrollerOf(el);
  const port = scroller ? viewport(scroller) : new DOMRect(0, 0, innerWidth, innerHeight);
  return { scroller, box: el.getBoundingClientRect(), port };
}

/** Notes where the focused control is now. */
function note(): void {
  const active = document.activeElement;
  if (!(active instanceof HTMLElement) || !inView(active)) {
    seen = null;
    return;
  }
  const { box, port } = placeOf(active);
  seen = { el: active, box, port, shown: showsIn(active, port, true) };
}

// A change of the layout (the window resized, the sidebar narrowed, a layer
// moved or refitted) can take the focused control out of sight with no key
// pressed and nothing scrolled. Where it showed before, its scroller brings
// it back into view, which keeps the user's place; where the scroller
// cannot show it, focus goes to the nearest control still in view, as after
// a key. This runs in the task that changed the layout (the resize, the
// page's changes, a box's new size), before the frame is drawn. A control
// that a scroll took out of sight (the wheel) is left where it is.
function keepInSight(): void {
  const active = document.activeElement;
  const before = seen;
  if (!(active instanceof HTMLElement) || before === null || before.el !== active || !inView(active)) return note();
  const { scroller, box, port } = placeOf(active);
  const still = (a: number, b: number) => Math.abs(a - b) <= 0.5;
  const same = (a: DOMRect, b: DOMRect) => still(a.left, b.left) && still(a.top, b.top) && still(a.width, b.width) && still(a.height, b.height);
  if (same(box, before.box) && same(port, before.port)) return;
  if (before.shown && scroller !== null && guarding() && takesFocus(active) && !showsIn(active, port, true)) {
    const style = getComputedStyle(scroller);
    const top = port.top + (parseFloat(style.scrollPaddingTop) || 0);
    const bottom = port.bottom - (parseFloat(style.scrollPaddingBottom) || 0);
    if (box.height <= bottom - top) {
      if (box.top < top) scroller.scrollTop -= top - box.top;
      else if (box.bottom > bottom) scroller.scrollTop += box.bottom - bottom;
    }
    if (box.width <= port.width) {
      if (box.left < port.left) scroller.scrollLeft -= port.left - box.left;
      else if (box.right > port.right) scroller.scrollLeft += box.right - port.right;
    }
    if (!showsIn(active, viewport(scroller), true) && !carryFocus(scroller, active)) {
      // Nothing of its list shows (its layer is yet to be fitted to the
      // window): the place stays the user's, to be shown at the next change.
      seen = { el: active, box, port, shown: true };
      return;
    }
  }
  note();
}

/** Watches the sizes of the window, the view, the focused control and its scroller. */
let sizes: ResizeObserver | null = null;

function watchFocused(): void {
  if (!sizes || !root) return;
  sizes.disconnect();
  sizes.observe(document.documentElement);
  sizes.observe(root);
  const active = document.activeElement;
  if (active instanceof HTMLElement && inView(active)) {
    sizes.observe(active);
    const scroller = scrollerOf(active);
    if (scroller) sizes.observe(scroller);
  }
}

// Tab and Shift+Tab go round whatever part of the view takes keys: the
// results and the layers over them, or a layer that places focus on its own
// (the start screen, the results behind it being inert) with those over it.
// The browser moves focus as usual; only past the last stop (or the first)
// focus goes round here instead of leaving the page (tabRound, as in a
// dialog).
function onKeyDown(e: KeyboardEvent): void {
  if (!isTabKey(e) || e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey || !root || root.closest("[inert]") !== null) return;
  const from = document.activeElement;
  if (!from || !root.contains(from)) return;
  const to = tabRound(tabStops(root), from, e.shiftKey);
  if (!to) return;
  e.preventDefault();
  to.focus();
}

/**
 * Makes the owner keep focus in `view` (the main window's content, dialogs
 * aside); answers the function that stops it.
 */
export function installFocusOwner(view: HTMLElement): () => void {
  root = view;
  held = inView(document.activeElement) ? markOf(document.activeElement as HTMLElement) : null;
  away = false;
  const observer = new MutationObserver(onMutations);
  observer.observe(view, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ["hidden", "inert", "disabled", "tabindex", "class", "style"],
  });
  document.addEventListener("focusin", onFocusIn);
  document.addEventListener("focusout", onFocusLeaving, true);
  document.addEventListener("focusout", onFocusOut);
  document.addEventListener("keydown", onPress, true);
  document.addEventListener("pointerdown", onPress, true);
  document.addEventListener("wheel", onPress, { capture: true, passive: true });
  document.addEventListener("keydown", onKeyDown);
  document.addEventListener("scroll", onScroll, true);
  window.addEventListener("resize", keepInSight);
  sizes = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(keepInSight);
  watchFocused();
  note();
  return () => {
    observer.disconnect();
    document.removeEventListener("focusin", onFocusIn);
    document.removeEventListener("focusout", onFocusLeaving, true);
    document.removeEventListener("focusout", onFocusOut);
    document.removeEventListener("keydown", onPress, true);
    document.removeEventListener("pointerdown", onPress, true);
    document.removeEventListener("wheel", onPress, true);
    document.removeEventListener("keydown", onKeyDown);
    document.removeEventListener("scroll", onScroll, true);
    window.removeEventListener("resize", keepInSight);
    if (root === view) {
      sizes?.disconnect();
      sizes = null;
      seen = null;
      root = null;
      held = null;
      lastPressed = null;
      pointerLast = false;
      arriving = null;
      leaving.clear();
    }
  };
}

/** Remembers a control to hand focus back to later (a dialog's or panel's opener); null for none. */
export function rememberFocus(el: Element | null): FocusMark | null {
  if (!(el instanceof HTMLElement) || el === document.body || !el.isConnected) return null;
  return held?.el === el ? held : markOf(el);
}

/**
 * Hands focus back to a remembered control as a layer closes: to it, else by
 * the owner's rules to what took its place, else to `instead` when given,
 * else to the view's landing.
 */
export function restoreFocus(mark: FocusMark | null, instead: HTMLElement | null = null): void {
  land(mark, instead);
}

/** These items are on their way out (moved to the trash): their controls take no focus while still drawn. */
export function itemsLeaving(paths: readonly string[]): void {
  for (const p of paths) leaving.add(p);
  if (held && guarding() && document.activeElement === held.el && isLeaving(held.el)) land(held);
}

/**
 * The folder in view changed: the control that made the change keeps focus
 * while it is drawn (a crumb, Back); otherwise focus goes to the folder's
 * remembered or first row.
 */
export function folderChanged(): void {
  if (!root || !guarding()) return;
  const now = document.activeElement;
  if (focusLost() ? away : !inView(now)) return;
  if (now instanceof HTMLElement && inView(now) && usable(now) && lastPressed !== null && now.contains(lastPressed)) return;
  const row = landingOf(root, "contents");
  if (row) row.focus();
  else if (focusLost()) land(held);
}
