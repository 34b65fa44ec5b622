// Draws the sunburst imperatively: one ArcView per drawn item, kept across
// updates by the item's key, so an update only rewrites attributes of what
// moved. The callbacks name items by key too.
import { ArcView, type Paint, svg } from "./ArcView";
import { sharedLoop, type FrameLoop } from "./frameLoop";
import { DATA_DURATION, FADE_DURATION, MAX_MOVERS } from "./geometry";
import { isLeafItem, type SunburstArc } from "../../core/layout";

export interface RendererCallbacks {
  ignore(path: string): void;
  zoomIn(path: string): void;
  handleContextMenu(event: MouseEvent, path: string): void;
  setHoveredPath(path: string | null): void;
  /** Defaults to the renderer's own. */
  ensureTooltip?(path: string): void;
}

export interface RendererOptions {
  paint: Paint;
  loop?: FrameLoop;
}

function eventPath(e: Event): string | null {
  const target = e.target as Element | null;
  return target?.getAttribute?.("data-path") || null;
}

export class SunburstRenderer {
  readonly children = new Map<string, ArcView>();
  rootPath: string | null = null;
  movers: ArcView[] = [];
  /** Set by the animation's first frame. */
  animStart: number | null = null;
  private readonly loop: FrameLoop;
  private readonly paint: Paint;
  private cancelData: (() => void) | null = null;
  private readonly zooming = new Set<ArcView>();
  private cancelZoom: (() => void) | null = null;
  private readonly pendingTimers = new Set<() => void>();
  private readonly listeners: [string, (e: Event) => void][];
  /** The item under the pointer, as last reported; null off the chart. */
  private hovered: string | null = null;
  /** Where the pointer was at its last move anywhere in the window, null before the first. */
  private pointerAt: { x: number; y: number } | null = null;
  /** Counts updates; a view stamped with the current one is in the layout. */
  private update = 0;

  constructor(
    readonly container: SVGGElement,
    private readonly callbacks: RendererCallbacks,
    options: RendererOptions,
  ) {
    this.loop = options.loop ?? sharedLoop();
    this.paint = options.paint;
    this.listeners = [
      ["click", (e) => this.onClick(e as MouseEvent)],
      ["contextmenu", (e) => this.onContextMenu(e as MouseEvent)],
      ["pointermove", (e) => this.onMove(e as PointerEvent)],
      ["mouseleave", () => this.onLeave()],
    ];
    for (const [type, fn] of this.listeners) container.addEventListener(type, fn);
    // After the chart's own listener: a move inside it is compared with the one before.
    window.addEventListener("pointermove", this.notePointer, { passive: true });
  }

  private readonly notePointer = (e: PointerEvent): void => {
    this.pointerAt = { x: e.clientX, y: e.clientY };
  };

  get animating(): boolean {
    return this.cancelData !== null;
  }

  setChildren(arcs: readonly SunburstArc[]): void {
    const now = this.loop.now();
    const newRoot = arcs.length > 0 ? arcs[0].data.key : null;
    const first = this.children.size === 0;
    const zoom = !first && this.rootPath !== null && newRoot !== this.rootPath;
    this.rootPath = newRoot;
    if (zoom) this.stopAnimation();

    // A stamp on each view rather than a set of thousands of paths per poll.
    const update = ++this.update;
    const collected: ArcView[] = [];
    // Arrivals and departures fade together in one group each: an opacity
    // on every arc's own group cost WebKit a layer per arc per frame, and
    // arcs never overlap, so one group looks the same.
    let arrivals: SVGGElement | null = null;
    // New arcs go in with one insertion, after all of them are made.
    let placed: DocumentFragment | null = null;
    for (const arc of arcs) {
      const path = arc.data.key;
      const view = this.children.get(path);
      if (view) {
        view.seenIn = update;
        this.zooming.delete(view);
        if (view.retarget(arc, zoom ? "zoom" : "data", now)) collected.push(view);
        if (view.zooming) this.zooming.add(view);
      } else {
        const created = new ArcView(arc, this.loop, this.paint);
        created.seenIn = update;
        this.children.set(path, created);
        if (zoom || first) {
          placed ??= document.createDocumentFragment();
          placed.appendChild(created.root);
        } else {
          arrivals ??= this.fadeIn();
          arrivals.appendChild(created.root);
        }
      }
    }
    if (placed) this.container.appendChild(placed);
    if (arrivals) this.container.appendChild(arrivals);

    if (collected.length > MAX_MOVERS) {
      for (const v of collected) v.settle();
      this.stopAnimation();
    } else if (!zoom && collected.length > 0) {
      this.startData(collected);
    } else if (!zoom && this.animating) {
      this.stopAnimation();
    }
    if (this.zooming.size > 0 && !this.cancelZoom) {
      this.cancelZoom = this.loop.add(this.zoomFrame);
    }

    let departures: SVGGElement | null = null;
    for (const [path, view] of this.children) {
      if (view.seenIn === update) continue;
      this.children.delete(path);
      this.zooming.delete(view);
      view.interruptZoom();
      if (zoom || first) {
        view.root.remove();
      } else {
        departures ??= this.fadeOut();
        departures.appendChild(view.root);
      }
    }
    if (departures) this.container.appendChild(departures);
  }

  /**
   * A group that fades in from the next frame on, then hands its arcs to the
   * container; the caller inserts it once it holds them.
   */
  private fadeIn(): SVGGElement {
    const group = svg("g");
    group.style.opacity = "0";
    group.style.transition = `opacity ${FADE_DURATION}ms ease-out`;
    this.oneShot(null, () => {
      group.style.opacity = "1";
      this.oneShot(FADE_DURATION, () => group.replaceWith(...group.childNodes));
    });
    return group;
  }

  /**
   * A group, deaf to the pointer, that fades out from the next frame on and
   * is removed once faded; the caller inserts it once it holds its arcs.
   */
  private fadeOut(): SVGGElement {
    const group = svg("g");
    group.style.pointerEvents = "none";
    group.style.transition = `opacity ${FADE_DURATION}ms ease-out`;
    // Removed a fade's time after the fade starts, so a late first frame
    // cannot cut it short.
    this.oneShot(null, () => {
      group.style.opacity = "0";
      this.oneShot(FADE_DURATION, () => group.remove());
    });
    return group;
  }

  /** Runs fn on the next frame (ms null) or after ms; destroy cancels what is pending. */
  private oneShot(ms: number | null, fn: () => void): void {
    let cancel = (): void => {};
    const run = (): void => {
      this.pendingTimers.delete(cancel);
      fn();
    };
    cancel = ms === null ? this.loop.nextFrame(run) : this.loop.after(ms, run);
    this.pendingTimers.add(cancel);
  }

  private startData(views: ArcView[]): void {
    this.movers = views;
    // The clock starts at the first frame: timed from the update, the work
    // between the two (the commit, making the arrivals) would be skipped as
    // a jump, and that first frame would move every arc on top of painting
    // the commit.
    this.animStart = null;
    this.cancelData ??= this.loop.add(this.runFrame);
  }

  /** One frame of the data animation: every mover on a cubic-out ease over 490 ms. */
  runFrame = (time: number): boolean => {
    this.animStart ??= time;
    const p = Math.min(1, Math.max(0, (time - this.animStart) / DATA_DURATION));
    if (p < 1) {
      const e = 1 - (1 - p) ** 3;
      const movers = this.movers;
      for (let i = 0; i < movers.length; i++) movers[i].stepData(e);
      return true;
    }
    for (const v of this.movers) v.settle();
    this.movers = [];
    this.animStart = null;
    this.cancelData = null;
    return false;
  };

  private zoomFrame = (time: number): boolean => {
    for (const v of this.zooming) {
      if (!v.stepZoom(time)) this.zooming.delete(v);
    }
    if (this.zooming.size > 0) return true;
    this.cancelZoom = null;
    return false;
  };

  stopAnimation(): void {
    this.cancelData?.();
    this.cancelData = null;
    this.movers = [];
    this.animStart = null;
  }

  refreshLabels(): void {
    for (const v of this.children.values()) {
      if (!v.zooming) v.updateLabel(v.prev, true);
    }
  }

  refreshColors(): void {
    for (const v of this.children.values()) v.applyColors();
  }

  ensureTooltip(path: string): void {
    this.children.get(path)?.ensureTooltip();
  }

  destroy(): void {
    this.stopAnimation();
    this.cancelZoom?.();
    this.cancelZoom = null;
    this.zooming.clear();
    for (const cancel of this.pendingTimers) cancel();
    this.pendingTimers.clear();
    this.container.replaceChildren();
    for (const [type, fn] of this.listeners) this.container.removeEventListener(type, fn);
    window.removeEventListener("pointermove", this.notePointer);
    this.children.clear();
    this.rootPath = null;
  }

  private onClick(e: MouseEvent): void {
    const path = eventPath(e);
    if (!path) return;
    const node = this.children.get(path)?.node;
    if (path === this.rootPath || (node && isLeafItem(node))) {
      this.callbacks.handleContextMenu(e, path);
    } else if (e.metaKey || e.altKey || e.ctrlKey) {
      this.callbacks.ignore(path);
    } else {
      this.callbacks.zoomIn(path);
    }
  }

  private onContextMenu(e: MouseEvent): void {
    const path = eventPath(e);
    if (!path) return;
    e.preventDefault();
    this.callbacks.handleContextMenu(e, path);
  }

  /**
   * The arc under the pointer is previewed when the pointer moves onto it,
   * not when the layout moves it under a still pointer (a bar that shrinks,
   * a chart that redraws): the browser's own events for that come without a
   * move, or as a move to the same place.
   */
  private onMove(e: PointerEvent): void {
    const at = this.pointerAt;
    if (at !== null && at.x === e.clientX && at.y === e.clientY) return;
    const path = eventPath(e);
    if (!path || path === this.hovered) return;
    this.hovered = path;
    if (this.callbacks.ensureTooltip) this.callbacks.ensureTooltip(path);
    else this.ensureTooltip(path);
    this.callbacks.setHoveredPath(path);
  }

  private onLeave(): void {
    this.hovered = null;
    this.callbacks.setHoveredPath(null);
  }
}
