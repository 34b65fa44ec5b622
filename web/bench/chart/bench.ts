// Runs inside headless Chromium: draws synthetic snapshots with the real
// renderer and the real frame loop, and measures what a user would feel.
import "../../src/styles/index.css";
import "../../src/i18n/i18n";
import { sunburstLayout, type SunburstArc } from "../../src/core/layout";
import { chartPaint } from "../../src/results/chart/paint";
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

async function sampleFrames(ms: number): Promise<Frames> {
  const work: number[] = [];
  const script: number[] = [];
  const layout: number[] = [];
  const intervals: number[] = [];
  const end = performance.now() + ms;
  let last = 0;
  while (performance.now() < end) {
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
  }
  return { work, script, layout, intervals };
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
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("width", String(SIZE));
  svg.setAttribute("height", String(SIZE));
  const defs = document.createElementNS(SVG, "defs");
  const pattern = document.createElementNS(SVG, "pattern");
  pattern.id = HATCH_ID;
  defs.appendChild(pattern);
  const frame = document.createElementNS(SVG, "g");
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
  const byPath = new Map(moved.map((a) => [a.data.fullPath, a]));
  let n = 0;
  return arcs.map((a, i) => {
    if (i === 0 || n >= count) return a;
    const m = byPath.get(a.data.fullPath);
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
    nodes: tree.nodesByFullPath.size,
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

/** Exactly 1,500 movers, zooms with 3,000+ arcs, and the node count after 50 zooms. */
async function runWide() {
  const { g } = setUp();
  const wide = processed(wideSnapshot());
  const renderer = new SunburstRenderer(
    g,
    { ignore() {}, zoomIn() {}, handleContextMenu() {}, setHoveredPath() {} },
    { paint: chartPaint },
  );
  const taskTimes = timeFrameTasks(renderer);
  const rootArcs = sunburstLayout(wide.tree, RADIUS);
  renderer.setChildren(rootArcs);
  await sleep(600);

  // 1,500 arcs moving together (the most that animate).
  const smaller = sunburstLayout(wide.tree, RADIUS * 0.9);
  renderer.setChildren(withMovers(rootArcs, smaller, 1500));
  const movers = renderer.movers.length;
  taskTimes.length = 0;
  const data = await sampleFrames(480);
  const moverTask = [...taskTimes];
  await sleep(300);
  renderer.setChildren(rootArcs);
  await sleep(600);

  // Zooms between the root and one of its folders, back and forth.
  const childArcs = sunburstLayout(wide.tree.children[0], RADIUS);
  const zoomWork: number[] = [];
  const zoomScript: number[] = [];
  const zoomIntervals: number[] = [];
  const zoomLayout: number[] = [];
  taskTimes.length = 0;
  for (const target of [childArcs, rootArcs, childArcs, rootArcs]) {
    renderer.setChildren(target);
    const z = await sampleFrames(300);
    zoomWork.push(...z.work);
    zoomScript.push(...z.script);
    zoomIntervals.push(...z.intervals);
    zoomLayout.push(...z.layout);
  }
  const zoomTask = [...taskTimes];
  await sleep(400);

  // 50 zooms, each interrupted two frames in; the drawing must come back to
  // the same size. Labels are made once an arc first has room, so one round
  // trip first lets every label that will ever exist be made.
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

  return {
    bench: "chart",
    case: "wide",
    nodes: wide.nodesByFullPath.size,
    arcs: rootArcs.length,
    movers,
    movers_frame_task_p95_ms: round(p95(moverTask)),
    movers_frame_script_p95_ms: round(p95(data.script)),
    movers_frame_layout_p95_ms: round(p95(data.layout)),
    movers_frame_work_p95_ms: round(p95(data.work)),
    movers_frame_interval_p95_ms: round(p95(data.intervals)),
    zoom_arcs: rootArcs.length,
    zoom_frame_task_p95_ms: round(p95(zoomTask)),
    zoom_frame_script_p95_ms: round(p95(zoomScript)),
    zoom_frame_work_p95_ms: round(p95(zoomWork)),
    zoom_frame_layout_p95_ms: round(p95(zoomLayout)),
    zoom_frame_interval_p95_ms: round(p95(zoomIntervals)),
    dom_nodes_before_50_zooms: nodesBefore,
    dom_nodes_after_50_zooms: nodesAfter,
  };
}

async function main() {
  const results = [];
  if (location.search.includes("nolabels")) {
    const st = document.createElement("style");
    st.textContent = "text { display: none !important }";
    document.head.appendChild(st);
  }
  if (location.search.includes("wideonly")) {
    (window as unknown as { __bench: unknown }).__bench = [await runWide(), await runWide()];
    return;
  }
  for (const n of [2000, 10000, 20000]) results.push(await runCase(n));
  results.push(await runWide());
  (window as unknown as { __bench: unknown }).__bench = results;
}

main().catch((e) => {
  (window as unknown as { __bench: unknown }).__bench = { error: String(e) };
});
