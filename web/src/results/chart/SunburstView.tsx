// Hosts the sunburst: measures its area, publishes the radius, builds the
// SVG frame and ties the renderer and the highlight to the store.
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useRecoilValue, useSetRecoilState } from "recoil";
import { subscribeTheme } from "../../theme/theme";
import { isolateName, isolatePath } from "../../ui/bidi";
import { formatBytes } from "../../ui/formatBytes";
import { hasUnknownSize, type SunburstArc } from "../../core/layout";
import {
  highlightPathSelector,
  hoveredPathAtom,
  maxRadiusPixelsAtom,
  useRequestHide,
  useZoomIn,
} from "../../core/store";
import { CENTRE_NAME_SIZE, centreNameRoom, fitFromStart } from "./centreText";
import { HATCH_ID, RING_GAP } from "./geometry";
import { HighlightOverlay } from "./HighlightOverlay";
import { chartPaint } from "./paint";
import { SunburstRenderer } from "./SunburstRenderer";
import "./chart.css";

/** `key`: the item's key (ProcessedNode.key). */
export type ItemMenuHandler = (event: MouseEvent, key: string) => void;

export interface SunburstViewProps {
  arcs: readonly SunburstArc[];
  /** The chart area whose size the chart fills. */
  area: HTMLElement | null;
  /** Opens the item menu for an item (the centre, a file or a group, or a right click). */
  onItemMenu?: ItemMenuHandler;
}

interface Size {
  width: number;
  height: number;
}

/** Window event that asks the chart to fit its labels again. */
export const CHART_TEXT_CHANGED = "chart-text-changed";

function useAreaSize(area: HTMLElement | null): Size | null {
  const [size, setSize] = useState<Size | null>(null);
  const setRadius = useSetRecoilState(maxRadiusPixelsAtom);
  useLayoutEffect(() => {
    if (!area) return;
    const read = () => {
      const width = area.clientWidth;
      const height = area.clientHeight;
      // The same object when nothing changed, so nothing re-renders.
      setSize((prev) => (prev && prev.width === width && prev.height === height ? prev : { width, height }));
      setRadius(Math.min(width, height) / 2);
    };
    read();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(read);
    observer.observe(area);
    return () => observer.disconnect();
  }, [area, setRadius]);
  return size;
}

/** Counts finished font loads: text measured before its font arrived must be measured again. */
function useFontLoads(): number {
  const [loads, setLoads] = useState(0);
  useEffect(() => {
    const fonts = typeof document !== "undefined" ? document.fonts : undefined;
    if (!fonts) return;
    let live = true;
    const bump = () => {
      if (live) setLoads((n) => n + 1);
    };
    fonts.addEventListener("loadingdone", bump);
    void fonts.ready.then(bump);
    return () => {
      live = false;
      fonts.removeEventListener("loadingdone", bump);
    };
  }, []);
  return loads;
}

/** Drawn width of a text in the element; an estimate where nothing is laid out (tests). */
function textWidth(el: SVGTextElement, text: string): number {
  if (typeof el.getComputedTextLength !== "function") {
    return Array.from(text.replace(/[\u2066-\u2069]/g, "")).length * CENTRE_NAME_SIZE * 0.55;
  }
  el.textContent = text;
  return el.getComputedTextLength();
}

export const SunburstView = memo(function SunburstView({ arcs, area, onItemMenu }: SunburstViewProps) {
  const { t } = useTranslation();
  const size = useAreaSize(area);
  const [arcsGroup, setArcsGroup] = useState<SVGGElement | null>(null);
  const [highlightGroup, setHighlightGroup] = useState<SVGGElement | null>(null);
  const [renderer, setRenderer] = useState<SunburstRenderer | null>(null);
  const [overlay, setOverlay] = useState<HighlightOverlay | null>(null);

  const zoomIn = useZoomIn("chart");
  const ignore = useRequestHide();
  const setHoveredPath = useSetRecoilState(hoveredPathAtom);
  const itemMenu = useRef(onItemMenu);
  itemMenu.current = onItemMenu;

  useEffect(() => {
    if (!arcsGroup) return;
    const created: SunburstRenderer = new SunburstRenderer(
      arcsGroup,
      {
        ignore: (path) => ignore(path),
        zoomIn: (path) => void zoomIn(path),
        handleContextMenu: (event, path) => itemMenu.current?.(event, path),
        setHoveredPath: (path) => setHoveredPath(path),
        ensureTooltip: (path) => created.ensureTooltip(path),
      },
      { paint: chartPaint },
    );
    setRenderer(created);
    return () => {
      created.destroy();
      setRenderer(null);
    };
  }, [arcsGroup, ignore, zoomIn, setHoveredPath]);

  useEffect(() => {
    renderer?.setChildren(arcs);
  }, [renderer, arcs]);

  useEffect(() => {
    if (!highlightGroup) return;
    const created = new HighlightOverlay(highlightGroup, chartPaint);
    setOverlay(created);
    return () => {
      created.destroy();
      highlightGroup.replaceChildren();
      setOverlay(null);
    };
  }, [highlightGroup]);

  useEffect(() => {
    if (overlay && size) overlay.setRadius(Math.min(size.width, size.height) / 2);
  }, [overlay, size]);

  const highlightPath = useRecoilValue(highlightPathSelector);
  const highlighted = useMemo(
    () => (highlightPath === null ? undefined : arcs.find((a) => a.data.key === highlightPath)),
    [arcs, highlightPath],
  );
  useEffect(() => {
    if (!overlay) return;
    if (highlighted) overlay.show(highlighted);
    else overlay.hide();
  }, [overlay, highlighted]);

  // The centre name is written here rather than rendered: fitting it means
  // measuring candidates in the element itself, before the frame is painted.
  const [centreName, setCentreName] = useState<SVGTextElement | null>(null);
  const [textChanges, setTextChanges] = useState(0);
  const fontLoads = useFontLoads();
  const centreNode = arcs.length > 0 ? arcs[0].data : null;
  const nameText = centreNode?.name ?? "";
  // The scan root is named by its full path.
  const nameIsPath = centreNode !== null && centreNode.parent === null;
  // The disc is a stroke that leaves half the ring gap undrawn at its edge.
  const discRadius = arcs.length > 0 ? Math.max(0, arcs[0].outerRadius - RING_GAP / 2) : 0;
  useLayoutEffect(() => {
    if (!centreName) return;
    const wrap = nameIsPath ? isolatePath : isolateName;
    const fitted = fitFromStart(nameText, centreNameRoom(discRadius), (s) => textWidth(centreName, s), wrap);
    centreName.textContent = fitted === "" ? "" : wrap(fitted);
  }, [centreName, nameText, nameIsPath, discRadius, fontLoads, textChanges]);

  useEffect(() => {
    if (!renderer) return;
    const refit = () => {
      renderer.refreshLabels();
      setTextChanges((n) => n + 1);
    };
    window.addEventListener(CHART_TEXT_CHANGED, refit);
    const unsubscribe = subscribeTheme(() => renderer.refreshColors());
    return () => {
      window.removeEventListener(CHART_TEXT_CHANGED, refit);
      unsubscribe();
    };
  }, [renderer]);

  if (!size) return null;
  const centreSize =
    centreNode === null ? "" : hasUnknownSize(centreNode) ? t("unreadable.unknownSize") : formatBytes(centreNode.displaySize);

  return (
    <svg
      className="sunburst"
      width={size.width}
      height={size.height}
      role="img"
      aria-label={t("app.chartLabel")}
    >
      <defs>
        <pattern id={HATCH_ID} width={6} height={6} patternUnits="userSpaceOnUse" patternTransform="rotate(45)">
          <rect className="fill-ink" width={2} height={6} fillOpacity={0.7} />
        </pattern>
      </defs>
      <g className="sunburst-frame" transform={`translate(${size.width / 2},${size.height / 2})`}>
        <g ref={setArcsGroup} />
        <g
          ref={setHighlightGroup}
          pointerEvents="none"
          data-highlighted-path={highlighted ? highlighted.data.key : undefined}
        />
        <text
          ref={setCentreName}
          className={nameIsPath ? "fill-muted sunburst-centre sunburst-centre-path" : "fill-muted sunburst-centre"}
          fontSize={CENTRE_NAME_SIZE}
          dy="-0.7em"
        />
        <text className="fill-ink sunburst-centre tabular" fontSize={18} fontWeight={600} dy="0.8em">
          {centreSize}
        </text>
      </g>
    </svg>
  );
});
