// The highlighted item drawn as a lifted, outlined copy above a veil that
// dims the rest of the chart.
import { easeCubicOut } from "d3-ease";
import { arc as d3arc } from "d3-shape";
import { isolateName } from "../../ui/bidi";
import { type Paint, svg } from "./ArcView";
import { sharedLoop, type FrameLoop } from "./frameLoop";
import {
  centreLinePath,
  drawnAngles,
  HATCH_ID,
  HIGHLIGHT_DURATION,
  HIGHLIGHT_LIFT,
  MARKED_OPACITY,
} from "./geometry";
import { labelShown, needsStraightLabel, straightLabelTransform } from "./straightLabel";
import type { SunburstArc } from "../../core/layout";

let nextId = 1;

const VEIL_OPACITY = 0.4;
const sectorPath = d3arc<{
  innerRadius: number;
  outerRadius: number;
  startAngle: number;
  endAngle: number;
}>();

export class HighlightOverlay {
  readonly dim: SVGCircleElement;
  readonly group: SVGGElement;
  readonly sector: SVGPathElement;
  readonly hatch: SVGPathElement;
  readonly labelPath: SVGPathElement;
  readonly text: SVGTextElement;
  readonly textPath: SVGTextPathElement;
  /** The label of a name in a joining script, laid straight on the arc. */
  readonly straightText: SVGTextElement;
  private readonly loop: FrameLoop;
  private cancelLift: (() => void) | null = null;
  /** Loop time at which the shown item began to lift. */
  private liftStart = 0;
  /** The layout arc shown, null while hidden. */
  current: SunburstArc | null = null;
  private hatchShown = false;
  private pathLabelShown = false;
  /** Path text last written to each path, so a frame writes only what changed. */
  private readonly written = new Map<SVGPathElement, string>();

  constructor(
    parent: SVGGElement,
    private readonly paint: Paint,
    loop?: FrameLoop,
  ) {
    this.loop = loop ?? sharedLoop();
    this.dim = svg("circle");
    this.dim.setAttribute("class", "fill-bg");
    this.dim.style.opacity = "0";
    this.dim.style.transition = `opacity ${HIGHLIGHT_DURATION}ms ease-out`;
    this.group = svg("g");
    this.group.style.opacity = "0";
    this.group.style.transition = "opacity 80ms ease-out";
    this.group.style.filter = "drop-shadow(0 4px 10px rgba(0, 0, 0, 0.45))";
    this.sector = svg("path");
    this.sector.setAttribute("class", "stroke-surface");
    this.sector.setAttribute("stroke-width", "2.5");
    this.sector.setAttribute("stroke-linejoin", "round");
    this.hatch = svg("path");
    this.hatch.setAttribute("fill", `url(#${HATCH_ID})`);
    this.labelPath = svg("path");
    this.labelPath.id = `hl-label-${nextId++}`;
    this.labelPath.setAttribute("fill", "none");
    this.text = svg("text");
    this.text.setAttribute("pointer-events", "none");
    this.textPath = svg("textPath");
    this.textPath.setAttribute("href", `#${this.labelPath.id}`);
    this.textPath.setAttribute("dominant-baseline", "middle");
    this.textPath.setAttribute("text-anchor", "middle");
    this.textPath.setAttribute("startOffset", "50%");
    this.text.appendChild(this.textPath);
    this.straightText = svg("text");
    this.straightText.setAttribute("pointer-events", "none");
    this.straightText.setAttribute("dominant-baseline", "middle");
    this.straightText.setAttribute("text-anchor", "middle");
    this.straightText.style.display = "none";
    this.group.append(this.sector, this.hatch, this.labelPath, this.text, this.straightText);
    parent.append(this.dim, this.group);
  }

  setRadius(r: number): void {
    this.dim.setAttribute("r", String(r));
  }

  show(arc: SunburstArc): void {
    if (arc.depth === 0) {
      this.hide();
      return;
    }
    // The same item again (the next poll redrew the chart under a resting
    // pointer) keeps its lift; only a newly highlighted item rises anew.
    const same = this.current?.data.key === arc.data.key;
    this.current = arc;
    const node = arc.data;
    const colors = this.paint.colors(node, arc.depth);
    this.sector.setAttribute("fill", colors.fill);
    this.sector.setAttribute("fill-opacity", node.marked ? String(MARKED_OPACITY) : "1");
    this.hatchShown = node.marked;
    this.hatch.style.display = node.marked ? "" : "none";
    const straight = needsStraightLabel(node.name);
    const [shown, other] = straight ? [this.straightText, this.text] : [this.text, this.straightText];
    shown.setAttribute("fill", colors.text);
    (straight ? this.straightText : this.textPath).textContent = isolateName(node.name);
    const labelled = labelShown(arc, arc.depth, node.name);
    shown.style.display = labelled ? "" : "none";
    other.style.display = "none";
    this.pathLabelShown = labelled && !straight;
    this.cancelLift?.();
    this.cancelLift = null;
    if (!same) this.liftStart = this.loop.now();
    const start = this.liftStart;
    const progress = (time: number) => Math.min(1, Math.max(0, (time - start) / HIGHLIGHT_DURATION));
    const now = progress(this.loop.now());
    this.shapeWith(arc, HIGHLIGHT_LIFT * easeCubicOut(now));
    if (now < 1) {
      this.cancelLift = this.loop.add((time) => {
        const p = progress(time);
        this.shapeWith(arc, HIGHLIGHT_LIFT * easeCubicOut(p));
        if (p < 1) return true;
        this.cancelLift = null;
        return false;
      });
    }
    this.group.style.opacity = "1";
    this.dim.style.opacity = String(VEIL_OPACITY);
  }

  hide(): void {
    this.current = null;
    this.cancelLift?.();
    this.cancelLift = null;
    this.group.style.opacity = "0";
    this.dim.style.opacity = "0";
  }

  /** Stops the lift; the view empties the parent group itself. */
  destroy(): void {
    this.cancelLift?.();
    this.cancelLift = null;
  }

  private setPath(el: SVGPathElement, d: string): void {
    if (this.written.get(el) === d) return;
    this.written.set(el, d);
    el.setAttribute("d", d);
  }

  private shapeWith(arc: SunburstArc, lift: number): void {
    const [a0, a1] = drawnAngles(arc);
    const d =
      sectorPath({
        innerRadius: arc.innerRadius + 0.5,
        outerRadius: Math.max(arc.innerRadius + 1, arc.outerRadius - 0.5 + lift),
        startAngle: a0,
        endAngle: a1,
      }) ?? "";
    this.setPath(this.sector, d);
    // A hidden hatch or label is not moved: show() shapes them again once shown.
    if (this.hatchShown) this.setPath(this.hatch, d);
    const lifted = { ...arc, outerRadius: arc.outerRadius + lift };
    if (this.pathLabelShown) this.setPath(this.labelPath, centreLinePath(lifted));
    if (this.straightText.style.display !== "none") {
      this.straightText.setAttribute("transform", straightLabelTransform(lifted, arc.data.name));
    }
  }
}
