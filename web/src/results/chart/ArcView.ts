// One drawn item of the sunburst: its group, the stroked arc, the hatch
// when marked, and the label along the arc once it ever had room.
//
// The arc path has no children: a path with a child (its tooltip) made
// every stroke-width change restyle that child too, which cost a frame of
// 1,500 moving arcs many times its path writes. The tooltip sits in the
// group, made on the first hover, and the label runs along the arc itself
// rather than a copy of it.
import { easeCubicInOut } from "d3-ease";
import { isolateName } from "../../ui/bidi";
import { chartZoomDuration } from "../../ui/chart";
import type { FrameLoop } from "./frameLoop";
import {
  centreLinePath,
  copyShape,
  HATCH_ID,
  lerpShapeInto,
  MARKED_OPACITY,
  movement,
  MOVE_EPSILON,
  type Shape,
  shapeOf,
  strokeWidthValue,
} from "./geometry";
import { labelShown, needsStraightLabel, straightLabelTransform } from "./straightLabel";
import type { ProcessedNode, SunburstArc } from "../../core/layout";

export const SVG_NS = "http://www.w3.org/2000/svg";

export interface Paint {
  /** Fill and label colour of an item, for the theme in force now. */
  colors(node: ProcessedNode, depth: number): { fill: string; text: string };
  tooltip(node: ProcessedNode): string;
}

let nextId = 1;

export function svg<K extends keyof SVGElementTagNameMap>(tag: K): SVGElementTagNameMap[K] {
  return document.createElementNS(SVG_NS, tag);
}

// Cloning prepared elements was tried for the ~1,500 arcs a finished scan
// brings at once: in WebKitGTK it was no cheaper than making them.
function newArcGroup(): SVGGElement {
  const group = svg("g");
  const path = svg("path");
  // Fill and cursor come from the class: every presentation attribute is
  // parsed again whenever the path's `d` changes.
  path.setAttribute("class", "arc");
  group.append(path);
  return group;
}

/** A label's text, empty: along the arc in a text path, or straight (its name in the text itself). */
function newLabel(straight: boolean): SVGTextElement {
  const text = svg("text");
  text.setAttribute("pointer-events", "none");
  text.style.transition = "opacity 150ms ease-out";
  const tp = straight ? null : svg("textPath");
  const holder = tp ?? text;
  holder.setAttribute("dominant-baseline", "middle");
  holder.setAttribute("text-anchor", "middle");
  if (tp) {
    tp.setAttribute("startOffset", "50%");
    text.appendChild(tp);
  }
  return text;
}

export type RetargetMode = "zoom" | "data";

interface ZoomState {
  from: Shape;
  to: Shape;
  start: number;
}

export class ArcView {
  readonly root: SVGGElement;
  readonly arc: SVGPathElement;
  /** Made on the first hover: most arcs are never pointed at. */
  tooltip: SVGTitleElement | null = null;
  hatch: SVGPathElement | null = null;
  text: SVGTextElement | null = null;
  private textPath: SVGTextPathElement | null = null;
  /** The label is straight text placed on the arc (a joining script), shown. */
  private straightShown = false;
  private placed = "";
  tooltipStale = true;
  prev: SunburstArc;
  /** The shape drawn now; during a morph it is the view's own frame shape. */
  shown: Shape;
  /** The view's own: a retarget copies the shown shape into it rather than sharing it. */
  readonly from: Shape;
  to: Shape;
  /**
   * Each frame of a morph is computed into this one shape, so that 1,500
   * moving arcs leave no shapes behind them for the collector each frame.
   */
  private readonly frame: Shape;
  private zoom: ZoomState | null = null;
  private fill = "";
  private d = "";
  private width = "";
  /** The width's number when last written; the text is made only when it changes. */
  private widthValue = NaN;
  private labelColor = "";
  readonly id: string;
  /** The renderer's update in which this view was last in the layout. */
  seenIn = 0;

  constructor(
    arc: SunburstArc,
    private readonly loop: FrameLoop,
    private readonly paint: Paint,
  ) {
    this.prev = arc;
    this.shown = shapeOf(arc);
    this.from = shapeOf(arc);
    this.to = this.shown;
    this.frame = shapeOf(arc);
    this.id = `arc-${nextId++}`;
    this.root = newArcGroup();
    this.arc = this.root.firstChild as SVGPathElement;
    this.arc.id = this.id;
    // The item's key: its path, unless another item reads alike.
    this.arc.setAttribute("data-path", arc.data.key);
    this.applyColors();
    this.draw(this.shown);
    this.updateLabel(arc, false);
    // A new arc has no opacity or hatch to take away.
    if (this.isMarked()) this.refreshMarked();
  }

  get node(): ProcessedNode {
    return this.prev.data;
  }

  get zooming(): boolean {
    return this.zoom !== null;
  }

  /** Writes the shape to the arc (and hatch); the label follows the arc. */
  draw(shape: Shape): void {
    this.shown = shape;
    const d = centreLinePath(shape);
    // Attribute writes are what a frame pays for; skip the ones that change nothing.
    if (d !== this.d) {
      this.d = d;
      this.arc.setAttribute("d", d);
      this.hatch?.setAttribute("d", d);
    }
    // Most data changes keep the rings' thickness: then not even the
    // width's text is made.
    const wv = strokeWidthValue(shape);
    if (wv !== this.widthValue) {
      this.widthValue = wv;
      const w = wv.toFixed(2);
      if (w !== this.width) {
        this.width = w;
        // An inline style restyles the path alone; the attribute would
        // rebuild every presentation attribute of it first.
        this.arc.style.strokeWidth = w;
        if (this.hatch) this.hatch.style.strokeWidth = w;
      }
    }
    // A path label follows the arc by itself; a straight one is moved along.
    if (this.straightShown) this.placeStraight(shape);
  }

  private placeStraight(shape: Shape): void {
    const t = straightLabelTransform(shape, this.node.name);
    if (t !== this.placed) {
      this.placed = t;
      this.text!.setAttribute("transform", t);
    }
  }

  applyColors(): void {
    const c = this.paint.colors(this.node, this.prev.depth);
    if (c.fill !== this.fill) {
      this.fill = c.fill;
      // Inline, beside the width: presentation attributes are collected
      // again whenever the path's `d` changes, the inline style is not.
      this.arc.style.stroke = c.fill;
    }
    if (this.text && c.text !== this.labelColor) {
      this.labelColor = c.text;
      this.text.setAttribute("fill", c.text);
    }
  }

  private isMarked(): boolean {
    return this.prev.depth > 0 && this.node.marked;
  }

  /** Marked items below the centre are faded and hatched; the centre disc never. */
  refreshMarked(): void {
    if (this.isMarked()) {
      this.arc.setAttribute("opacity", String(MARKED_OPACITY));
      if (!this.hatch) {
        const h = svg("path");
        h.setAttribute("fill", "none");
        h.setAttribute("stroke", `url(#${HATCH_ID})`);
        h.setAttribute("pointer-events", "none");
        h.setAttribute("data-marked", "");
        h.setAttribute("d", this.arc.getAttribute("d") ?? "");
        h.style.strokeWidth = this.width;
        this.arc.after(h);
        this.hatch = h;
      }
    } else {
      this.arc.removeAttribute("opacity");
      this.hatch?.remove();
      this.hatch = null;
    }
  }

  ensureTooltip(): void {
    if (!this.tooltipStale) return;
    if (!this.tooltip) {
      this.tooltip = svg("title");
      this.root.prepend(this.tooltip);
    }
    this.tooltip.textContent = this.paint.tooltip(this.node);
    this.tooltipStale = false;
  }

  private createLabel(straight: boolean): void {
    const text = newLabel(straight);
    const tp = straight ? null : (text.firstChild as SVGTextPathElement);
    const holder = tp ?? text;
    holder.textContent = isolateName(this.node.name);
    tp?.setAttribute("href", `#${this.id}`);
    this.textPath = tp;
    this.root.append(text);
    this.text = text;
    this.placed = "";
    this.labelColor = "";
    this.applyColors();
  }

  /** Shows the label when it fits (creating it the first time), hides it otherwise. */
  updateLabel(arc: SunburstArc, reshape: boolean): void {
    const straight = needsStraightLabel(arc.data.name);
    // A group's name follows the language, even when nothing moved, and
    // may change between a path label and a straight one.
    if (this.text && straight !== !this.textPath) {
      this.text.remove();
      this.text = null;
      this.textPath = null;
      this.straightShown = false;
    }
    const label = isolateName(arc.data.name);
    const holder = this.textPath ?? this.text;
    if (holder && holder.textContent !== label) holder.textContent = label;
    if (!labelShown(arc, arc.depth, arc.data.name)) {
      if (this.text) this.text.style.display = "none";
      this.straightShown = false;
      return;
    }
    const fresh = !this.text;
    if (fresh) this.createLabel(straight);
    if (fresh || reshape) {
      // A new label was never hidden.
      if (!fresh) this.text!.style.display = "";
      this.straightShown = straight;
      if (straight) this.placeStraight(this.shown);
    }
  }

  /** Brings the view to a new layout arc; answers whether it must join the data animation. */
  retarget(arc: SunburstArc, mode: RetargetMode, now: number): boolean {
    if (arc === this.prev) return false;
    const before = this.prev;
    if (arc.data.displaySize !== before.data.displaySize || arc.data.name !== before.data.name) {
      this.tooltipStale = true;
    }
    const centreChanged = (arc.depth === 0) !== (before.depth === 0);
    const markedChanged = arc.data.marked !== before.data.marked;
    this.prev = arc;
    this.zoom = null;
    // The layout's arcs are never changed once made: the arc itself is the
    // target, with no copy of it per arc per poll.
    const target: Shape = arc;
    if (mode === "zoom") {
      this.zoomTo(target, now);
    } else {
      copyShape(this.from, this.shown);
      this.to = target;
    }
    // A rebuilt tree can shift a folder's colour (a new sibling sorting
    // before it), so the colours are checked on every update.
    this.applyColors();
    if (centreChanged || markedChanged) this.refreshMarked();
    if (mode === "data") {
      if (movement(this.shown, target) > MOVE_EPSILON) return true;
      this.draw(target);
      this.updateLabel(arc, false);
    }
    return false;
  }

  private zoomTo(target: Shape, now: number): void {
    if (this.text) {
      this.text.style.display = "none";
      this.text.style.opacity = "0";
    }
    this.straightShown = false;
    copyShape(this.from, this.shown);
    this.to = target;
    this.zoom = { from: this.from, to: target, start: now };
  }

  interruptZoom(): void {
    this.zoom = null;
  }

  /** One frame of the zoom morph; answers whether it runs on. */
  stepZoom(time: number): boolean {
    const z = this.zoom;
    if (!z) return false;
    const p = Math.min(1, Math.max(0, (time - z.start) / chartZoomDuration));
    if (p < 1) {
      this.draw(lerpShapeInto(this.frame, z.from, z.to, easeCubicInOut(p)));
      return true;
    }
    this.zoom = null;
    this.settle();
    return false;
  }

  /** One frame of the data morph at eased progress e. */
  stepData(e: number): void {
    this.draw(lerpShapeInto(this.frame, this.from, this.to, e));
  }

  /** Final shape, label placed anew and faded in if a zoom hid it. */
  settle(): void {
    this.draw(this.to);
    this.updateLabel(this.prev, true);
    const text = this.text;
    if (text && text.style.opacity === "0") {
      this.loop.nextFrame(() => {
        text.style.opacity = "1";
      });
    }
  }
}
