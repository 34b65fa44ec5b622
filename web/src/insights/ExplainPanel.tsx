// The floating "What is this?" panel: one card per asked path, movable by
// pointer and keyboard, kept inside the window above the trash bar.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { useTranslation } from "react-i18next";
import { selector, useRecoilState, useRecoilValue, useSetRecoilState } from "recoil";
import { askAiAvailability, insightsActiveRequest, insightsHoveredPath, insightsRequest } from "../ai";
import { CloseIcon } from "../cleanup/icons";
import { chartPaneAtom, computingSizesAtom, LATEST_ONLY, rootAtom, trashBarHeightAtom } from "../core/store";
import { configuringState } from "../core/store/startState";
import { floatingTop, otherLayers, useStepAside, watchLayers } from "../ui/floatingLayers";
import { rememberFocus, restoreFocus, type FocusMark } from "../ui/focusOwner";
import { AiDisclaimer } from "./AiDisclaimer";
import { ExplanationCard } from "./ExplanationCard";
import {
  besideArea,
  clampPanel,
  MIN_PANEL_HEIGHT,
  panelArea,
  panelWidth,
  placePanel,
  roomBelow,
  type Area,
  type Placement,
  type Point,
} from "./panelPosition";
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

/** The chart pane in this window (or the whole window when the pane is too narrow), or the part beside it. */
function areaOf(pane: { left: number; width: number } | null, beside: boolean): Area {
  return (beside && besideArea(pane, viewport())) || panelArea(pane, viewport());
}

/** Where the panel opens, clear of the breadcrumb and of the floating layers drawn now. */
function placeNow(pane: { left: number; width: number } | null): Placement {
  return placePanel(pane, viewport(), otherLayers(null), floatingTop(), document.documentElement.dir === "rtl");
}

/**
 * How tall the panel may be where it is: down to the next floating layer
 * below it (the scan toast, the trash bar), else the window's bottom edge,
 * but never less than room for its first lines. Followed as those layers
 * come, go and change size.
 */
function useRoom(panel: HTMLElement | null, at: Point, width: number): number {
  const [room, setRoom] = useState(() => window.innerHeight);
  useEffect(() => {
    if (!panel) return;
    return watchLayers(() => {
      const below = roomBelow(at.x, at.x + width, at.y, otherLayers(panel), window.innerHeight) - at.y;
      setRoom(Math.min(window.innerHeight - at.y, Math.max(MIN_PANEL_HEIGHT, below)));
    });
  }, [panel, at.x, at.y, width]);
  return room;
}

function PanelWindow() {
  const { t } = useTranslation();
  const [requests, setRequests] = useRecoilState(insightsRequest);
  const active = useRecoilValue(insightsActiveRequest);
  const trashBar = useRecoilValue(trashBarHeightAtom);
  const pane = useRecoilValue(chartPaneAtom);
  const setHovered = useSetRecoilState(insightsHoveredPath);
  const [busy, setBusy] = useState<Record<string, boolean>>({});
  const [opened] = useState(() => placeNow(pane));
  const beside = opened.beside;
  const [width, setWidth] = useState(() => panelWidth(areaOf(pane, beside)));
  const [pos, setPos] = useState<Point>(opened.at);
  const panel = useRef<HTMLDivElement | null>(null);
  // The same element, for the hooks that watch it and the layers round it.
  const [panelEl, setPanelEl] = useState<HTMLDivElement | null>(null);
  const panelRef = useCallback((el: HTMLDivElement | null) => {
    panel.current = el;
    setPanelEl(el);
  }, []);
  const room = useRoom(panelEl, pos, width);
  // It stays where the user put it, but not over the control they are on.
  const aside = useStepAside(panelEl);
  const list = useRef<HTMLDivElement>(null);
  const header = useRef<HTMLDivElement>(null);
  const drag = useRef<Point | null>(null);
  // Where focus was when each card was asked for, to go back there when it
  // closes (through the focus owner, which finds the row again when the list
  // was redrawn); the panel's own opener stands in for cards asked before it opened.
  const openers = useRef(new Map<string, FocusMark>());
  const firstOpener = useRef<FocusMark | null>(null);
  // The opener of the card closed last, which the panel hands focus to as it goes.
  const leaveTo = useRef<FocusMark | null>(null);

  const clamp = useCallback(
    (at: Point): Point => {
      const height = panel.current?.getBoundingClientRect().height ?? 0;
      const area = areaOf(pane, beside);
      // The trash bar lies under the chart pane only.
      return clampPanel(at, { width: panelWidth(area), height }, area, beside ? 0 : trashBar);
    },
    [trashBar, pane, beside],
  );
  const moveTo = useCallback((at: Point) => setPos(clamp(at)), [clamp]);

  useLayoutEffect(() => {
    const node = panel.current;
    firstOpener.current = rememberFocus(document.activeElement);
    node?.focus({ preventScroll: true });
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

  // Stay inside the chart pane when the panel, the pane or the window changes size.
  useEffect(() => {
    const p = panel.current;
    if (!p) return;
    const keepInside = () => {
      setWidth(panelWidth(areaOf(pane, beside)));
      setPos((at) => clamp(at));
    };
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(keepInside);
    observer?.observe(p);
    window.addEventListener("resize", keepInside);
    keepInside();
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", keepInside);
    };
  }, [clamp, pane, beside]);

  useEffect(() => {
    const l = list.current;
    const card = active ? [...(l?.querySelectorAll<HTMLElement>(".ai-card") ?? [])].find((c) => c.dataset.path === active.path) : undefined;
    if (l && card) {
      const from = document.activeElement;
      const opener = panel.current?.contains(from) ? null : rememberFocus(from);
      if (active && opener) openers.current.set(active.path, opener);
      l.scrollTop += card.getBoundingClientRect().top - l.getBoundingClientRect().top;
      card.focus({ preventScroll: true });
    } else if (!document.activeElement || document.activeElement === document.body) {
      panel.current?.focus({ preventScroll: true });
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
      className={aside ? "ai-panel floating-aside" : "ai-panel"}
      data-floating=""
      role="dialog"
      aria-modal="false"
      aria-label={t("ai.explain")}
      aria-busy={loading}
      tabIndex={-1}
      style={{ left: pos.x, top: pos.y, width, maxHeight: room }}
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
      <div ref={list} className="ai-panel-list">
        {open.map((r) => (
          <ExplanationCard key={r.path} path={r.path} stacked={open.length > 1} onClose={() => close(r.path)} onBusy={onBusy} />
        ))}
      </div>
      <AiDisclaimer className="ai-panel-footer" />
    </div>
  );
}
