// The floating "What is this?" panel: one card per asked path, movable by
// pointer and keyboard, kept inside the window below the breadcrumb and
// above the floating layers below it.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { useTranslation } from "react-i18next";
import { selector, useRecoilState, useRecoilValue, useSetRecoilState } from "recoil";
import { askAiAvailability, insightsActiveRequest, insightsHoveredPath, insightsRequest } from "../ai";
import { CloseIcon } from "../cleanup/icons";
import { chartPaneAtom, computingSizesAtom, LATEST_ONLY, rootAtom } from "../core/store";
import { configuringState } from "../core/store/startState";
import { ASIDE, floatingTop, leads, otherLayers, requestLayer, useStepAside, watchLayers } from "../ui/floatingLayers";
import { focusLost, rememberFocus, restoreFocus, type FocusMark } from "../ui/focusOwner";
import { useScrollRegion } from "../ui/useScrollRegion";
import { AiDisclaimer } from "./AiDisclaimer";
import { ExplanationCard } from "./ExplanationCard";
import { besideArea, fitPanel, MIN_PANEL_HEIGHT, panelArea, panelWidth, placePanel, type Area, type Fit, type Placement, type Point } from "./panelPosition";
import "../ui/floating.css";
import "./insights.css";

const hasTreeSelector = selector<boolean>({
  key: "insightsHasTree",
  cachePolicy_UNSTABLE: LATEST_ONLY,
  get: ({ get }) => get(rootAtom) !== null,
});

const MOVE_STEP = 10;
const MOVE_STEP_LARGE = 40;

export function ExplainPanel() {
  const [requests, setRequests] = useRecoilState(insightsRequest);
  const computing = useRecoilValue(computingSizesAtom);
  const configuring = useRecoilValue(configuringState);
  const hasTree = useRecoilValue(hasTreeSelector);

  useEffect(() => {
    if (computing || configuring) setRequests([]);
  }, [computing, configuring, setRequests]);

  // The first finished scan is when the back end can say whether AI is there.
  useEffect(() => {
    if (hasTree && !computing && !configuring) void askAiAvailability();
  }, [hasTree, computing, configuring]);

  if (computing || configuring || !requests.some((r) => r.path)) return null;
  return <PanelWindow />;
}

const viewport = () => ({ width: window.innerWidth, height: window.innerHeight });

/**
 * Where the panel lives now: the part beside the chart pane when it opened
 * there and a usable panel still fits there, else the chart pane in this
 * window (or the whole window when the pane is too narrow); and the highest
 * it may reach there: the window's top beside the pane, else below the
 * breadcrumb. Read afresh for each fit, as the sidebar or the window may
 * have changed the pane.
 */
function areaOf(pane: { left: number; width: number } | null, beside: boolean): { area: Area; floor: number } {
  const side = beside ? besideArea(pane, viewport()) : null;
  return side ? { area: side, floor: 0 } : { area: panelArea(pane, viewport()), floor: floatingTop() };
}

/** The chart pane's box as it is now: the published one comes a render after the window or the sidebar moved it. */
function paneNow(published: { left: number; width: number } | null): { left: number; width: number } | null {
  const box = document.querySelector(".chart-pane")?.getBoundingClientRect();
  return box ? { left: box.left, width: box.width } : published;
}

/**
 * Where the panel opens, clear of the breadcrumb and of the floating layers,
 * drawn or waiting: a layer that waits comes back to its place.
 */
/** `now` when `next` is the same fit, so an unchanged fit draws nothing again. */
function sameOr(now: Fit, next: Fit): Fit {
  return next.at.x === now.at.x && next.at.y === now.at.y && next.width === now.width && next.height === now.height ? now : next;
}

function placeNow(pane: { left: number; width: number } | null): Placement {
  return placePanel(pane, viewport(), otherLayers(null, true), floatingTop(), document.documentElement.dir === "rtl");
}

const LIST_SHORT = "ai-panel-list-short";

/**
 * Whether the footer scrolls with the cards rather than standing at the
 * list's foot: where standing there it would leave less room than the
 * tallest card needs, so that a focused card could not be seen whole. While
 * it stands, what the list scrolls into view keeps clear of it. Put on the
 * list at once (a render comes only after the frame, with the footer over
 * the card meanwhile); answers it.
 */
function placeFooter(list: HTMLElement): boolean {
  const footer = list.querySelector<HTMLElement>(".ai-panel-footer")?.offsetHeight ?? 0;
  const tallest = Math.max(0, ...[...list.querySelectorAll<HTMLElement>(".ai-card")].map((c) => c.offsetHeight));
  const short = tallest > list.clientHeight - footer;
  list.classList.toggle(LIST_SHORT, short);
  list.style.scrollPaddingBottom = short ? "" : `${footer}px`;
  return short;
}

/** placeFooter, followed as the list and its cards change size. */
function useFooterScrolls(list: HTMLElement | null, cards: number): boolean {
  const [scrolls, setScrolls] = useState(false);
  useEffect(() => {
    if (!list || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setScrolls(placeFooter(list)));
    observer.observe(list);
    for (const part of list.children) observer.observe(part);
    return () => observer.disconnect();
  }, [list, cards]);
  return scrolls;
}

function PanelWindow() {
  const { t } = useTranslation();
  const [requests, setRequests] = useRecoilState(insightsRequest);
  const active = useRecoilValue(insightsActiveRequest);
  const pane = useRecoilValue(chartPaneAtom);
  const setHovered = useSetRecoilState(insightsHoveredPath);
  const [busy, setBusy] = useState<Record<string, boolean>>({});
  const [opened] = useState(() => placeNow(pane));
  const beside = opened.beside;
  const [fit, setFit] = useState<Fit>(() => ({ at: opened.at, width: panelWidth(areaOf(pane, beside).area), height: window.innerHeight }));
  const pos = fit.at;
  const panel = useRef<HTMLDivElement | null>(null);
  // The same element, for the hooks that watch it and the layers round it.
  const [panelEl, setPanelEl] = useState<HTMLDivElement | null>(null);
  const panelRef = useCallback((el: HTMLDivElement | null) => {
    panel.current = el;
    setPanelEl(el);
  }, []);
  // It stays where the user put it, but not over the control they are on.
  const aside = useStepAside(panelEl, "explain-panel");
  const list = useRef<HTMLDivElement | null>(null);
  const [listEl, setListEl] = useState<HTMLDivElement | null>(null);
  const { ref: regionRef, ...region } = useScrollRegion<HTMLDivElement>({ label: t("ai.explain") }, "group");
  const listRef = useCallback(
    (el: HTMLDivElement | null) => {
      list.current = el;
      setListEl(el);
      regionRef(el);
    },
    [regionRef],
  );
  const footerScrolls = useFooterScrolls(listEl, requests.length);
  const header = useRef<HTMLDivElement>(null);
  const drag = useRef<Point | null>(null);
  // Where focus was when each card was asked for, to go back there when it
  // closes (through the focus owner, which finds the row again when the list
  // was redrawn); the panel's own opener stands in for cards asked before it opened.
  const openers = useRef(new Map<string, FocusMark>());
  const firstOpener = useRef<FocusMark | null>(null);
  // The opener of the card closed last, which the panel hands focus to as it goes.
  const leaveTo = useRef<FocusMark | null>(null);

  // Its place and its height where it sits, by one rule (fitPanel): over
  // the chart pane no higher than the breadcrumb's floor, and down to the
  // layers below it, drawn or waiting, in its column.
  const fitAt = useCallback(
    (at: Point, from: number): Fit => {
      const p = panel.current;
      const l = list.current;
      // Room for its header and a card whole, with all its controls: the
      // card focus is in, else the tallest; or all of it when that is shorter.
      let least = MIN_PANEL_HEIGHT;
      if (p && l) {
        const chrome = p.offsetHeight - l.clientHeight;
        const cards = [...l.querySelectorAll<HTMLElement>(".ai-card")];
        const focused = cards.find((c) => c.contains(document.activeElement));
        const card = focused ? focused.offsetHeight : Math.max(0, ...cards.map((c) => c.offsetHeight));
        least = chrome + Math.min(l.scrollHeight, card);
      }
      const { area, floor } = areaOf(paneNow(pane), beside);
      return fitPanel(at, least, area, floor, otherLayers(p, true), from, p !== null && leads(p));
    },
    [pane, beside],
  );
  // Where the user put it (or where it opened). A fit after a change of the
  // window or the layers starts from there, not from where the last fit left
  // it, so a window made smaller and then larger again gives the panel its
  // place back.
  const wanted = useRef<Point>(opened.at);
  const refit = useCallback(() => {
    const next = fitAt(wanted.current, wanted.current.y);
    // On the element at once as well, in the task that moved the window or
    // the layers: a render comes only after the next frame is drawn, which
    // would show the panel (and the control focused in it) where the window
    // no longer has it.
    const style = panel.current?.style;
    const now = { left: `${next.at.x}px`, top: `${next.at.y}px`, width: `${next.width}px`, maxHeight: `${next.height}px` };
    if (style && (Object.keys(now) as (keyof typeof now)[]).some((k) => style[k] !== now[k])) {
      Object.assign(style, now);
      // The footer for the new height in the same task, before focus is judged there.
      if (list.current) placeFooter(list.current);
    }
    setFit((was) => sameOr(was, next));
  }, [fitAt]);
  // A move stops at a layer rather than passing it, and the panel stays where it stopped.
  const moveTo = useCallback(
    (to: Point) =>
      setFit((now) => {
        const next = fitAt(to, Math.min(to.y, now.at.y));
        wanted.current = next.at;
        return sameOr(now, next);
      }),
    [fitAt],
  );

  // Fitted again when the panel, the window or the layers round it change.
  useEffect(() => {
    if (!panelEl) return;
    const again = () => refit();
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(again);
    observer?.observe(panelEl);
    const stop = watchLayers(again);
    return () => {
      observer?.disconnect();
      stop();
    };
  }, [panelEl, refit]);

  useLayoutEffect(() => {
    const node = panel.current;
    firstOpener.current = rememberFocus(document.activeElement);
    if (node) {
      requestLayer(node);
      node.focus({ preventScroll: true });
    }
    return () => {
      setHovered(null);
      // Layout clean-up runs while the panel is still on the page, so its
      // place in the tab order can still be read. Focus the user has already
      // taken elsewhere stays there.
      const now = document.activeElement;
      if (!node || (now && now !== document.body && !node.contains(now))) return;
      restoreFocus(leaveTo.current ?? firstOpener.current);
    };
  }, [setHovered]);

  useEffect(() => {
    const l = list.current;
    const card = active ? [...(l?.querySelectorAll<HTMLElement>(".ai-card") ?? [])].find((c) => c.dataset.path === active.path) : undefined;
    if (l && card) {
      const from = document.activeElement;
      const opener = panel.current?.contains(from) ? null : rememberFocus(from);
      if (active && opener) openers.current.set(active.path, opener);
      l.scrollTop += card.getBoundingClientRect().top - l.getBoundingClientRect().top;
      // Asked for, the panel is drawn before it takes the focus, however the
      // layers round it stand (it may have stepped aside for the control
      // that asked, or for a layer it met where it was moved).
      if (panel.current) requestLayer(panel.current);
      card.focus({ preventScroll: true });
    } else if (focusLost()) {
      // Focus nowhere: to the panel where it is drawn, else by the owner's rules.
      restoreFocus(null, panel.current);
    }
  }, [active, requests]);

  const close = useCallback(
    (path: string) => {
      const opener = openers.current.get(path) ?? firstOpener.current;
      openers.current.delete(path);
      // The last card takes the panel with it, which hands focus back itself;
      // a card of several that holds focus hands it back to where it was asked
      // from, or to the panel. Focus elsewhere in the panel stays put.
      const others = requests.some((r) => r.path && r.path !== path);
      const card = [...(panel.current?.querySelectorAll<HTMLElement>(".ai-card") ?? [])].find((c) => c.dataset.path === path);
      if (!others) leaveTo.current = opener;
      else if (card?.contains(document.activeElement)) restoreFocus(opener, panel.current);
      setRequests((open) => open.filter((r) => r.path !== path));
      setBusy(({ [path]: _gone, ...rest }) => rest);
    },
    [requests, setRequests],
  );
  const onBusy = useCallback((path: string, loading: boolean) => {
    setBusy((b) => (b[path] === loading ? b : { ...b, [path]: loading }));
  }, []);

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || (e.target as Element).closest("button")) return;
    e.preventDefault();
    header.current?.focus({ preventScroll: true });
    drag.current = { x: e.clientX - pos.x, y: e.clientY - pos.y };
    e.currentTarget.setPointerCapture(e.pointerId);
    setHovered(null);
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    const offset = drag.current;
    if (offset) moveTo({ x: e.clientX - offset.x, y: e.clientY - offset.y });
  };
  const endDrag = () => {
    drag.current = null;
  };

  const onHeaderKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget) return;
    const step = e.shiftKey ? MOVE_STEP_LARGE : MOVE_STEP;
    const delta: Record<string, Point> = {
      ArrowUp: { x: 0, y: -step },
      ArrowDown: { x: 0, y: step },
      ArrowLeft: { x: -step, y: 0 },
      ArrowRight: { x: step, y: 0 },
    };
    const d = delta[e.key];
    if (!d) return;
    e.preventDefault();
    moveTo({ x: pos.x + d.x, y: pos.y + d.y });
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== "Escape" || e.defaultPrevented) return;
    const newest = requests[requests.length - 1];
    if (!newest) return;
    e.preventDefault();
    close(newest.path);
  };

  const open = requests.filter((r) => r.path);
  // Newest first, so the oldest card's opener is the one focus goes back to.
  const closeAll = () => {
    const oldest = open[0]?.path;
    leaveTo.current = (oldest !== undefined ? openers.current.get(oldest) : undefined) ?? firstOpener.current;
    setRequests([]);
  };
  const loading = open.some((r) => busy[r.path] !== false);
  return (
    <div
      ref={panelRef}
      className={`ai-panel${aside ? ` ${ASIDE}` : ""}`}
      data-floating="explain-panel"
      role="dialog"
      aria-modal="false"
      aria-label={t("ai.explain")}
      aria-busy={loading}
      tabIndex={-1}
      style={{ left: pos.x, top: pos.y, width: fit.width, maxHeight: fit.height }}
      onKeyDown={onKeyDown}
    >
      <div
        ref={header}
        className="ai-panel-header"
        tabIndex={0}
        role="group"
        aria-label={t("ai.move")}
        aria-keyshortcuts="ArrowUp ArrowDown ArrowLeft ArrowRight"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={endDrag}
        onLostPointerCapture={endDrag}
        onKeyDown={onHeaderKeyDown}
      >
        <h2 className="ai-panel-title">{t("ai.explain")}</h2>
        <button type="button" className="icon-btn" aria-label={t("unreadable.close")} title={t("unreadable.close")} onClick={closeAll}>
          <CloseIcon size={14} />
        </button>
      </div>
      <div ref={listRef} className={footerScrolls ? `ai-panel-list ${LIST_SHORT}` : "ai-panel-list"} {...region}>
        {open.map((r) => (
          <ExplanationCard key={r.path} path={r.path} stacked={open.length > 1} onClose={() => close(r.path)} onBusy={onBusy} />
        ))}
        <AiDisclaimer className="ai-panel-footer" />
      </div>
    </div>
  );
}
