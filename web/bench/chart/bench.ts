// Runs inside headless Chromium: draws synthetic snapshots with the real
// renderer and the real frame loop, and measures what a user would feel.
import "../../src/styles/index.css";
import "../../src/i18n/i18n";
import { sunburstLayout, type SunburstArc } from "../../src/results/layout";
import { chartPaint } from "../../src/results/chart/paint";
import { SunburstRenderer } from "../../src/results/chart/SunburstRenderer";
import { HATCH_ID } from "../../src/results/chart/geometry";
import { file, folder, processed, syntheticSnapshot } from "../../src/results/chart/testTree";
import type { TreeSnapshot } from "../../src/results/layout";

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
  script: number[];
  intervals: number[];
}

async function sampleFrames(ms: number, container: SVGGElement): Promise<Frames> {
  const work: number[] = [];
  const script: number[] = [];
  const intervals: number[] = [];
  const end = performance.now() + ms;
  let last = 0;
  while (performance.now() < end) {
    const t = await new Promise<number>((resolve) =>
      requestAnimationFrame((stamp) => {
        // Runs after the chart's own frame task, which was queued first.
        script.push(performance.now() - stamp);
        queueMicrotask(() => {
          container.getBoundingClientRect();
          resolve(stamp);
        });
      }),
    );
    const done = performance.now();
    work.push(done - t);
    if (last) intervals.push(t - last);
    last = t;
  }
  return { work, script, intervals };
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

  // First drawing: script, then until the next frame has started (style,
  // layout and paint of the new elements lie in between).
  await nextFrame();
  const t0 = performance.now();
  renderer.setChildren(arcs);
  const firstScript = performance.now() - t0;
  g.getBoundingClientRect();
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
  await sleep(700);

  // 1,500 arcs moving together.
  const current = sunburstLayout(grownTree.tree, RADIUS);
  renderer.setChildren(current);
  await sleep(600);
  const smaller = sunburstLayout(grownTree.tree, RADIUS * 0.9);
  const moving = withMovers(current, smaller, 1500);
  renderer.setChildren(moving);
  const movers = renderer.movers.length;
  const data = await sampleFrames(480, g);
  await sleep(300);

  // Zooms between the root of a wide tree and one of its folders.
  const wide = processed(wideSnapshot());
  const child = wide.tree.children[0];
  const rootArcs = sunburstLayout(wide.tree, RADIUS);
  const childArcs = sunburstLayout(child, RADIUS);
  renderer.setChildren(rootArcs);
  await sleep(600);
  const zoomWork: number[] = [];
  const zoomScript: number[] = [];
  const zoomIntervals: number[] = [];
  let zoomArcs = 0;
  for (const target of [childArcs, rootArcs, childArcs, rootArcs]) {
    renderer.setChildren(target);
    zoomArcs = Math.max(zoomArcs, target.length);
    const z = await sampleFrames(300, g);
    zoomWork.push(...z.work);
    zoomScript.push(...z.script);
    zoomIntervals.push(...z.intervals);
  }
  await sleep(400);

  // 50 zooms, each interrupted two frames in; the drawing must come back to
  // the same size. Labels are made once an arc first has room, so one
  // round trip first lets every label that will ever exist be made.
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
    nodes: tree.nodesByFullPath.size,
    arcs: arcs.length,
    first_draw_script_ms: round(firstScript),
    first_draw_layout_ms: round(firstLayout),
    first_draw_to_next_frame_ms: round(firstFrame),
    data_update_script_ms: round(updateScript),
    data_movers: movers,
    data_frame_script_p95_ms: round(p95(data.script)),
    data_frame_work_p95_ms: round(p95(data.work)),
    data_frame_interval_p95_ms: round(p95(data.intervals)),
    zoom_arcs: zoomArcs,
    zoom_frame_script_p95_ms: round(p95(zoomScript)),
    zoom_frame_work_p95_ms: round(p95(zoomWork)),
    zoom_frame_interval_p95_ms: round(p95(zoomIntervals)),
    dom_nodes_before_50_zooms: nodesBefore,
    dom_nodes_after_50_zooms: nodesAfter,
  };
}

async function main() {
  const results = [];
  for (const n of [2000, 10000, 20000]) results.push(await runCase(n));
  (window as unknown as { __bench: unknown }).__bench = results;
}

main().catch((e) => {
  (window as unknown as { __bench: unknown }).__bench = { error: String(e) };
});
