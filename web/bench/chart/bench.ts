// Runs inside headless Chromium: draws synthetic snapshots with the real
// renderer and the real frame loop, and measures what a user would feel.
import "../../src/styles/index.css";
import "../../src/i18n/i18n";
import "../../src/results/chart/chart.css";
import { sunburstLayout, type SunburstArc } from "../../src/core/layout";
import { chartPaint } from "../../src/results/chart/paint";
import { FrameLoop } from "../../src/results/chart/frameLoop";
import { SunburstRenderer } from "../../src/results/chart/SunburstRenderer";
import { HATCH_ID } from "../../src/results/chart/geometry";
import { file, folder, processed, syntheticSnapshot } from "../../src/results/chart/testTree";
import type { TreeSnapshot } from "../../src/core/layout";

const SVG = "http://www.w3.org/2000/svg";
const SIZE = 800;
const RADIUS = SIZE / 2;

const nextFrame = () => new Promise<number>((r) => requestAnimationFrame(r));
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

function p95(values: number[]): number {
  if (values.length === 0) return 0;
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil(s.length * 0.95) - 1)];
}

function median(values: number[]): number {
  if (values.length === 0) return 0;
  const s = [...values].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

const round = (v: number) => Math.round(v * 100) / 100;

/**
 * Frame work: from the start of each animation frame to the end of style and
 * layout forced at its close (paint is not visible to script). Intervals are
 * the gaps between frame starts.
 */
interface Frames {
  work: number[];
  layout: number[];
  script: number[];
  intervals: number[];
}

/**
 * Samples frames for `ms`, or, given `busy`, until the first frame after
 * which it answers false (the frames of one animation, none idle).
 */
async function sampleFrames(ms: number, busy?: () => boolean): Promise<Frames> {
  const work: number[] = [];
  const script: number[] = [];
  const layout: number[] = [];
  const intervals: number[] = [];
  const end = performance.now() + ms;
  let last = 0;
  while (busy ? busy() : performance.now() < end) {
    const t = await new Promise<number>((resolve) =>
      requestAnimationFrame((stamp) => {
        // Runs after the chart's own frame task, which was queued first.
        script.push(performance.now() - stamp);
        queueMicrotask(() => {
          // Style and layout as the frame would do them; reading an SVG
          // element's box would add a stroke-bounds pass no frame needs.
          const l0 = performance.now();
          void document.body.offsetHeight;
          layout.push(performance.now() - l0);
          resolve(stamp);
        });
      }),
    );
    const done = performance.now();
    work.push(done - t);
    if (last) intervals.push(t - last);
    last = t;
    if (busy && performance.now() > end) break;
  }
  return { work, script, layout, intervals };
}

function merge(all: Frames[]): Frames {
  return {
    work: all.flatMap((f) => f.work),
    script: all.flatMap((f) => f.script),
    layout: all.flatMap((f) => f.layout),
    intervals: all.flatMap((f) => f.intervals),
  };
}

/** Times the renderer's own frame tasks (pure chart script per frame). */
function timeFrameTasks(renderer: SunburstRenderer): number[] {
  const times: number[] = [];
  const r = renderer as unknown as Record<"runFrame" | "zoomFrame", (t: number) => boolean>;
  for (const key of ["runFrame", "zoomFrame"] as const) {
    const inner = r[key];
    r[key] = (t: number) => {
      const t0 = performance.now();
      const again = inner(t);
      times.push(performance.now() - t0);
      return again;
    };
  }
  return times;
}

function setUp(): { svg: SVGSVGElement; g: SVGGElement } {
  document.body.replaceChildren();
  // The chart's own classes, so its styles (fonts, containment) apply.
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("class", "sunburst");
  svg.setAttribute("width", String(SIZE));
  svg.setAttribute("height", String(SIZE));
  const defs = document.createElementNS(SVG, "defs");
  const pattern = document.createElementNS(SVG, "pattern");
  pattern.id = HATCH_ID;
  defs.appendChild(pattern);
  const frame = document.createElementNS(SVG, "g");
  frame.setAttribute("class", "sunburst-frame");
  frame.setAttribute("transform", `translate(${RADIUS},${RADIUS})`);
  frame.setAttribute("font-size", "11px");
  const g = document.createElementNS(SVG, "g");
  frame.appendChild(g);
  svg.append(defs, frame);
  document.body.appendChild(svg);
  return { svg, g };
}

/** The same arcs, except the first `count` ring arcs reshaped as if the radius had changed. */
function withMovers(arcs: SunburstArc[], moved: SunburstArc[], count: number): SunburstArc[] {
  const byPath = new Map(moved.map((a) => [a.data.key, a]));
  let n = 0;
  return arcs.map((a, i) => {
    if (i === 0 || n >= count) return a;
    const m = byPath.get(a.data.key);
    if (!m) return a;
    n++;
    return m;
  });
}

/**
 * Even sizes, ten folders wide for three levels, then a chain of two: about
 * 3,100 arcs stay above the 1.5 px cut at this radius.
 */
function wideSnapshot(): TreeSnapshot {
  const level = (name: string, depth: number): TreeSnapshot =>
    depth === 3
      ? folder(name, 0, [folder("inner", 0, [file("data.bin", 1_000_000)])])
      : folder(name, 0, Array.from({ length: 10 }, (_, i) => level(`d${depth}-${i}`, depth + 1)));
  return { ...level("/wide", 0) };
}

async function runCase(nodes: number) {
  const { g } = setUp();
  const tree = processed(syntheticSnapshot(nodes, 6));
  const arcs = sunburstLayout(tree.tree, RADIUS);
  const renderer = new SunburstRenderer(
    g,
    { ignore() {}, zoomIn() {}, handleContextMenu() {}, setHoveredPath() {} },
    { paint: chartPaint },
  );

  const taskTimes = timeFrameTasks(renderer);
  // First drawing: script, then until the next frame has started (style,
  // layout and paint of the new elements lie in between).
  await nextFrame();
  const t0 = performance.now();
  renderer.setChildren(arcs);
  const firstScript = performance.now() - t0;
  void document.body.offsetHeight;
  const firstLayout = performance.now() - t0;
  await nextFrame();
  const firstFrame = performance.now() - t0;

  // A data update: the tree re-read with every size changed.
  const grownTree = processed(syntheticSnapshot(nodes, 6, 7));
  const grownArcs = sunburstLayout(grownTree.tree, RADIUS);
  await sleep(50);
  const t1 = performance.now();
  renderer.setChildren(grownArcs);
  const updateScript = performance.now() - t1;
  const updateMovers = renderer.movers.length;
  taskTimes.length = 0;
  const update = await sampleFrames(480);
  const updateTask = [...taskTimes];
  await sleep(300);
  renderer.destroy();

  return {
    bench: "chart",
    case: `snapshot-${nodes}`,
    nodes: tree.nodesByKey.size,
    arcs: arcs.length,
    first_draw_script_ms: round(firstScript),
    first_draw_layout_ms: round(firstLayout),
    first_draw_to_next_frame_ms: round(firstFrame),
    data_update_script_ms: round(updateScript),
    data_update_movers: updateMovers,
    data_update_frame_task_p95_ms: round(p95(updateTask)),
    data_update_frame_script_p95_ms: round(p95(update.script)),
    data_update_frame_layout_p95_ms: round(p95(update.layout)),
    data_update_frame_work_p95_ms: round(p95(update.work)),
    data_update_frame_interval_p95_ms: round(p95(update.intervals)),
  };
}

/** One arc as drawn: its path and its stroke width. */
interface ArcLook {
  d: string;
  width: string;
}

/** Every arc drawn after a frame: its item's path → how it was drawn. */
type ArcFrame = Map<string, ArcLook>;

function arcFrame(g: Element): ArcFrame {
  const frame: ArcFrame = new Map();
  for (const p of g.querySelectorAll<SVGPathElement>("path.arc")) {
    frame.set(p.getAttribute("data-path")!, { d: p.getAttribute("d")!, width: p.style.strokeWidth });
  }
  return frame;
}

/**
 * One change of the chart as drawn: the arcs before it, right after it, and
 * after each frame; and what the chart wrote in those frames (attribute
 * name, or "children" for elements added or removed → count).
 */
interface Recording {
  before: ArcFrame;
  frames: ArcFrame[];
  writes: Map<string, number>;
}

/** Runs `change` and notes the arcs after it and after every frame while `busy`. */
async function recordArcs(g: Element, change: () => void, busy: () => boolean): Promise<Recording> {
  const before = arcFrame(g);
  const writes = new Map<string, number>();
  const observer = new MutationObserver((records) => {
    for (const r of records) {
      const key = r.type === "attributes" ? r.attributeName! : "children";
      writes.set(key, (writes.get(key) ?? 0) + 1);
    }
  });
  observer.observe(g, { attributes: true, childList: true, subtree: true });
  change();
  // What the change itself wrote is not a frame's work.
  observer.takeRecords();
  const frames = [arcFrame(g)];
  while (busy()) {
    // Queued after the chart's own frame task, so it sees the frame's result.
    await new Promise<void>((resolve) =>
      requestAnimationFrame(() => {
        frames.push(arcFrame(g));
        resolve();
      }),
    );
  }
  observer.disconnect();
  return { before, frames, writes };
}

/**
 * Writes per frame: the chart's, as observed, against the stroked
 * yardstick's (a `d` and a width wherever the drawing changed).
 */
function writesPerFrame(recordings: Recording[]) {
  const chart = new Map<string, number>();
  let yardD = 0;
  let yardWidth = 0;
  let frames = 0;
  for (const r of recordings) {
    for (const [k, n] of r.writes) chart.set(k, (chart.get(k) ?? 0) + n);
    for (let i = 1; i < r.frames.length; i++, frames++) {
      for (const [key, look] of r.frames[i]) {
        const was = r.frames[i - 1].get(key);
        if (was?.d !== look.d) yardD++;
        if (was?.width !== look.width) yardWidth++;
      }
    }
  }
  const per = (n: number) => Math.round((n / Math.max(frames, 1)) * 10) / 10;
  return {
    chart: Object.fromEntries([...chart].map(([k, n]) => [k, per(n)])),
    stroked_yardstick: { d: per(yardD), style: per(yardWidth) },
  };
}

/**
 * The least any drawing of the same frames costs: one bare <path> per arc
 * that gets the same `d` strings in the same frames, made and removed with
 * the arcs, and nothing else (stroke and one width are set once on the
 * group). The stroked one also gets each arc's own stroke width whenever it
 * changed, written as the chart writes it: what the engine charges for the
 * drawing itself, a centre line stroked as thick as its ring.
 */
// `fresh`: the yardsticks write each `d` as a string made in the frame (the
// recorded text and a trailing space, which path data allows), as the chart
// must, rather than the recorded string itself, which the engine already holds.
const FRESH = location.search.includes("fresh");

class Yardstick {
  private readonly paths = new Map<string, { el: SVGPathElement; d: string; width: string }>();

  constructor(
    private readonly g: SVGGElement,
    private readonly stroked: boolean,
  ) {
    g.setAttribute("fill", "none");
    g.setAttribute("stroke", "#4a7bd0");
    g.setAttribute("stroke-width", "20");
  }

  apply(frame: ArcFrame): void {
    for (const [key, p] of this.paths) {
      if (frame.has(key)) continue;
      p.el.remove();
      this.paths.delete(key);
    }
    for (const [key, { d, width }] of frame) {
      const p = this.paths.get(key);
      if (!p) {
        const el = document.createElementNS(SVG, "path");
        el.setAttribute("d", d);
        if (this.stroked) el.style.strokeWidth = width;
        this.g.appendChild(el);
        this.paths.set(key, { el, d, width });
        continue;
      }
      if (p.d !== d) {
        p.d = d;
        p.el.setAttribute("d", FRESH ? `${d} ` : d);
      }
      if (this.stroked && p.width !== width) {
        p.width = width;
        p.el.style.strokeWidth = width;
      }
    }
  }
}

/** Replays a recording on the yardstick: the state before, the change, then one frame each frame. */
async function replay(y: Yardstick, r: Recording, name: string): Promise<Frames> {
  y.apply(r.before);
  await sleep(300);
  const begun = performance.now();
  y.apply(r.frames[0]);
  let next = 1;
  const step = () => {
    if (next >= r.frames.length) return;
    y.apply(r.frames[next++]);
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
  const frames = await sampleFrames(5000, () => next < r.frames.length);
  // Named spans for a trace of the run (npm run bench:chart -- --trace=FILE).
  performance.measure(name, { start: begun });
  return frames;
}

const callbacks = { ignore() {}, zoomIn() {}, handleContextMenu() {}, setHoveredPath() {} };

/** A chart drawn at rest with its own frame loop, so a test can tell when it has settled. */
async function restingChart(arcs: SunburstArc[]) {
  const { g } = setUp();
  const loop = new FrameLoop();
  const renderer = new SunburstRenderer(g, callbacks, { paint: chartPaint, loop });
  renderer.setChildren(arcs);
  await sleep(600);
  return { g, loop, renderer };
}

function frameFigures(prefix: string, f: Frames, task?: number[]) {
  return {
    ...(task ? { [`${prefix}_task_p95_ms`]: round(p95(task)), [`${prefix}_task_median_ms`]: round(median(task)) } : {}),
    [`${prefix}_script_p95_ms`]: round(p95(f.script)),
    [`${prefix}_layout_p95_ms`]: round(p95(f.layout)),
    [`${prefix}_work_p95_ms`]: round(p95(f.work)),
    [`${prefix}_work_median_ms`]: round(median(f.work)),
    [`${prefix}_interval_p95_ms`]: round(p95(f.intervals)),
    [`${prefix}_frames`]: f.work.length,
  };
}

// `rounds=N` for more frames in each median (a loaded machine).
const ROUNDS = Number(new URLSearchParams(location.search).get("rounds") ?? 2);

/**
 * Exactly 1,500 movers, zooms with 3,000+ arcs, and the node count after 50
 * zooms; each against the yardstick replaying the same frames, in
 * alternating rounds so that a change in the machine's load hits both.
 */
async function runWide() {
  const wide = processed(wideSnapshot());
  const rootArcs = sunburstLayout(wide.tree, RADIUS);
  const childArcs = sunburstLayout(wide.tree.children[0], RADIUS);
  // 1,500 arcs moving together (the most that animate), and back: by
  // default the rings get thinner (a tree that grew a level); with `angles`
  // only their angles change (sizes that changed, as most scan polls bring),
  // so no ring changes its thickness.
  const anglesOnly = location.search.includes("angles");
  const target = anglesOnly
    ? rootArcs.map((a) => ({ ...a, startAngle: a.startAngle * 0.97, endAngle: a.endAngle * 0.97 }))
    : sunburstLayout(wide.tree, RADIUS * 0.9);
  const moved = withMovers(rootArcs, target, 1500);
  const moverSteps = [moved, rootArcs];
  const zoomSteps = [childArcs, rootArcs, childArcs, rootArcs];

  // The frames the chart draws, noted once for the yardstick.
  const recorded = async (steps: SunburstArc[][]) => {
    const { g, loop, renderer } = await restingChart(rootArcs);
    const out: Recording[] = [];
    for (const target of steps) {
      out.push(await recordArcs(g, () => renderer.setChildren(target), () => loop.pending > 0));
      await sleep(300);
    }
    renderer.destroy();
    return out;
  };
  const moverRecordings = await recorded(moverSteps);
  const zoomRecordings = await recorded(zoomSteps);

  const chart = { movers: [] as Frames[], zoom: [] as Frames[], moverTask: [] as number[], zoomTask: [] as number[] };
  const yard = { movers: [] as Frames[], zoom: [] as Frames[] };
  const stroked = { movers: [] as Frames[], zoom: [] as Frames[] };
  let movers = 0;
  for (let round = 0; round < ROUNDS; round++) {
    {
      const { loop, renderer } = await restingChart(rootArcs);
      const taskTimes = timeFrameTasks(renderer);
      for (const [steps, frames, tasks] of [
        [moverSteps, chart.movers, chart.moverTask],
        [zoomSteps, chart.zoom, chart.zoomTask],
      ] as const) {
        for (const target of steps) {
          taskTimes.length = 0;
          const begun = performance.now();
          renderer.setChildren(target);
          if (steps === moverSteps) movers = Math.max(movers, renderer.movers.length);
          frames.push(await sampleFrames(5000, () => loop.pending > 0));
          tasks.push(...taskTimes);
          performance.measure(steps === moverSteps ? "chart-movers" : "chart-zoom", { start: begun });
          await sleep(300);
        }
      }
      renderer.destroy();
    }
    for (const [into, withWidths, name] of [
      [yard, false, "yardstick"],
      [stroked, true, "stroked-yardstick"],
    ] as const) {
      const { g } = setUp();
      const y = new Yardstick(g, withWidths);
      for (const r of moverRecordings) into.movers.push(await replay(y, r, `${name}-movers`));
      for (const r of zoomRecordings) into.zoom.push(await replay(y, r, `${name}-zoom`));
    }
  }

  // 50 zooms, each interrupted two frames in; the drawing must come back to
  // the same size. Labels are made once an arc first has room, so one round
  // trip first lets every label that will ever exist be made.
  const { renderer } = await restingChart(rootArcs);
  renderer.setChildren(childArcs);
  await sleep(400);
  renderer.setChildren(rootArcs);
  await sleep(400);
  const nodesBefore = document.getElementsByTagName("*").length;
  for (let i = 0; i < 50; i++) {
    renderer.setChildren(i % 2 === 0 ? childArcs : rootArcs);
    await nextFrame();
    await nextFrame();
  }
  await sleep(800);
  const nodesAfter = document.getElementsByTagName("*").length;
  renderer.destroy();

  const chartMovers = merge(chart.movers);
  const chartZoom = merge(chart.zoom);
  const yardMovers = merge(yard.movers);
  const yardZoom = merge(yard.zoom);
  const strokedMovers = merge(stroked.movers);
  const strokedZoom = merge(stroked.zoom);
  const ratio = (a: number[], b: number[], f: (v: number[]) => number) => round(f(a) / Math.max(f(b), 0.01));
  return {
    bench: "chart",
    case: "wide",
    nodes: wide.nodesByKey.size,
    arcs: rootArcs.length,
    movers,
    movers_change: anglesOnly ? "angles" : "thickness",
    yardstick_strings: FRESH ? "fresh" : "recorded",
    rounds: ROUNDS,
    ...frameFigures("movers_frame", chartMovers, chart.moverTask),
    ...frameFigures("yardstick_movers_frame", yardMovers),
    movers_work_to_yardstick_median: ratio(chartMovers.work, yardMovers.work, median),
    movers_work_to_yardstick_p95: ratio(chartMovers.work, yardMovers.work, p95),
    ...frameFigures("stroked_yardstick_movers_frame", strokedMovers),
    movers_work_to_stroked_yardstick_median: ratio(chartMovers.work, strokedMovers.work, median),
    movers_work_to_stroked_yardstick_p95: ratio(chartMovers.work, strokedMovers.work, p95),
    zoom_arcs: rootArcs.length,
    ...frameFigures("zoom_frame", chartZoom, chart.zoomTask),
    ...frameFigures("yardstick_zoom_frame", yardZoom),
    zoom_work_to_yardstick_median: ratio(chartZoom.work, yardZoom.work, median),
    zoom_work_to_yardstick_p95: ratio(chartZoom.work, yardZoom.work, p95),
    ...frameFigures("stroked_yardstick_zoom_frame", strokedZoom),
    zoom_work_to_stroked_yardstick_median: ratio(chartZoom.work, strokedZoom.work, median),
    zoom_work_to_stroked_yardstick_p95: ratio(chartZoom.work, strokedZoom.work, p95),
    movers_writes_per_frame: writesPerFrame(moverRecordings),
    zoom_writes_per_frame: writesPerFrame(zoomRecordings),
    dom_nodes_before_50_zooms: nodesBefore,
    dom_nodes_after_50_zooms: nodesAfter,
  };
}

/**
 * `loop=chart|bare|stroked`: the wide case's 1,500 movers, there and back,
 * over and over for `seconds` (20), on the chart or on one yardstick, so a
 * profiler attached to the engine's process sees one drawing alone.
 */
async function runLoop(kind: string) {
  const seconds = Number(new URLSearchParams(location.search).get("seconds") ?? 20);
  const wide = processed(wideSnapshot());
  const rootArcs = sunburstLayout(wide.tree, RADIUS);
  const target = location.search.includes("angles")
    ? rootArcs.map((a) => ({ ...a, startAngle: a.startAngle * 0.97, endAngle: a.endAngle * 0.97 }))
    : sunburstLayout(wide.tree, RADIUS * 0.9);
  const steps = [withMovers(rootArcs, target, 1500), rootArcs];
  const { g, loop, renderer } = await restingChart(rootArcs);
  const recordings: Recording[] = [];
  if (kind !== "chart") {
    for (const t of steps) {
      recordings.push(await recordArcs(g, () => renderer.setChildren(t), () => loop.pending > 0));
      await sleep(300);
    }
    renderer.destroy();
  }
  const y = kind === "chart" ? null : new Yardstick(setUp().g, kind === "stroked");
  const frames: Frames[] = [];
  const end = performance.now() + seconds * 1000;
  while (performance.now() < end) {
    if (y) {
      for (const r of recordings) frames.push(await replay(y, r, `loop-${kind}`));
    } else {
      for (const t of steps) {
        renderer.setChildren(t);
        frames.push(await sampleFrames(5000, () => loop.pending > 0));
        // As the yardstick's replay rests between changes.
        await sleep(300);
      }
    }
  }
  if (!y) renderer.destroy();
  return { bench: "chart", case: `loop-${kind}`, seconds, ...frameFigures("movers_frame", merge(frames)) };
}

async function main() {
  const results = [];
  const loopKind = new URLSearchParams(location.search).get("loop");
  if (loopKind) {
    (window as unknown as { __bench: unknown }).__bench = [await runLoop(loopKind)];
    return;
  }
  if (location.search.includes("attributes")) {
    const { attributeCosts } = await import("./attributes");
    const wide = processed(wideSnapshot());
    const rootArcs = sunburstLayout(wide.tree, RADIUS);
    const { g, renderer } = await restingChart(rootArcs);
    const costs = await attributeCosts(g, rootArcs);
    renderer.destroy();
    (window as unknown as { __bench: unknown }).__bench = [{ bench: "chart", case: "attributes", arcs: rootArcs.length, ...costs }];
    return;
  }
  if (location.search.includes("nolabels")) {
    const st = document.createElement("style");
    st.textContent = "text { display: none !important }";
    document.head.appendChild(st);
  }
  if (location.search.includes("wideonly")) {
    (window as unknown as { __bench: unknown }).__bench = [await runWide()];
    return;
  }
  for (const n of location.search.includes("snaponly") ? [2000] : [2000, 10000, 20000]) results.push(await runCase(n));
  if (location.search.includes("snaponly")) { (window as unknown as { __bench: unknown }).__bench = results; return; }
  results.push(await runWide());
  (window as unknown as { __bench: unknown }).__bench = results;
}

main().catch((e) => {
  (window as unknown as { __bench: unknown }).__bench = { error: String(e) };
});
