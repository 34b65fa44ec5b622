// What the chart's own elements add to a frame of path writes: the same
// `d` strings written to 1,500 of the chart's arc paths and to 1,500 bare
// paths (in an SVG of as many paths as the chart), then again after taking
// one more of the chart's attributes or structures away, each step
// cumulative. Script is the writes alone, layout the style and layout
// forced after them.
import { centreLinePath, lerpShape, shapeOf } from "../../src/results/chart/geometry";
import type { SunburstArc } from "../../src/core/layout";

const SVG = "http://www.w3.org/2000/svg";
const FRAMES = 15;
const ROUNDS = 4;

const median = (v: number[]) => [...v].sort((a, b) => a - b)[v.length >> 1];
const nextFrame = () => new Promise<number>((r) => requestAnimationFrame(r));

/** `g` holds a chart at rest drawn from `arcs`; answers medians (ms) per step. */
export async function attributeCosts(g: SVGGElement, arcs: SunburstArc[]): Promise<Record<string, number>> {
  const byPath = new Map(arcs.map((a) => [a.data.fullPath, a]));
  // Ring arcs only: the centre disc never moves alone.
  const chart = [...g.querySelectorAll<SVGPathElement>("path.arc")].slice(1, 1501);
  const from = chart.map((p) => shapeOf(byPath.get(p.getAttribute("data-path")!)!));
  const to = from.map((s) => ({ ...s, startAngle: s.startAngle * 0.97, endAngle: s.endAngle * 0.97 }));

  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("class", "sunburst");
  svg.setAttribute("width", "800");
  svg.setAttribute("height", "800");
  const group = document.createElementNS(SVG, "g");
  group.setAttribute("transform", "translate(400,400)");
  group.setAttribute("fill", "none");
  group.setAttribute("stroke", "#4a7bd0");
  group.setAttribute("stroke-width", "20");
  svg.appendChild(group);
  document.body.appendChild(svg);
  const bare: SVGPathElement[] = [];
  for (let i = 0; i < arcs.length; i++) {
    const p = document.createElementNS(SVG, "path");
    p.setAttribute("d", centreLinePath(from[i % from.length]));
    group.appendChild(p);
    if (i < chart.length) bare.push(p);
  }

  const steps: [string, () => void][] = [
    ["chart", () => {}],
    ["no_class", () => chart.forEach((p) => p.removeAttribute("class"))],
    ["no_data_path", () => chart.forEach((p) => p.removeAttribute("data-path"))],
    ["no_inline_style", () => chart.forEach((p) => p.removeAttribute("style"))],
    ["no_labels", () => g.querySelectorAll("text").forEach((t) => t.remove())],
    ["no_id", () => chart.forEach((p) => p.removeAttribute("id"))],
    ["no_group_per_arc", () => chart.forEach((p) => g.appendChild(p))],
  ];
  const out: Record<string, number> = {};
  let round = 0;
  for (const [step, take] of steps) {
    take();
    void document.body.offsetHeight;
    const times: Record<string, number[]> = { script: [], layout: [], bare_script: [], bare_layout: [] };
    for (let r = 0; r < ROUNDS; r++, round++) {
      for (const [kind, els] of [["", chart], ["bare_", bare]] as const) {
        for (let k = 1; k <= FRAMES; k++) {
          // New strings every frame, as a moving chart makes them.
          const e = (k + 0.37 * round) / (FRAMES + 0.37 * ROUNDS * steps.length);
          const ds = from.map((s, i) => centreLinePath(lerpShape(s, to[i], e)));
          await nextFrame();
          const t0 = performance.now();
          for (let i = 0; i < els.length; i++) els[i].setAttribute("d", ds[i]);
          const t1 = performance.now();
          void document.body.offsetHeight;
          times[`${kind}script`].push(t1 - t0);
          times[`${kind}layout`].push(performance.now() - t1);
        }
      }
    }
    for (const [k, v] of Object.entries(times)) out[`${step}_${k}_ms`] = Math.round(median(v) * 100) / 100;
  }
  svg.remove();
  return out;
}
