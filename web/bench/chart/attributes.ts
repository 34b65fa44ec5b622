// What each of the chart's own parts adds to a frame of path writes: the
// same `d` strings written to 1,500 of the chart's arc paths and to 1,500
// bare paths (in an SVG of as many paths as the chart), then with one part
// taken away from the chart alone, and with that part alone given to the
// bare paths. Every variant is measured in each round, so a change in the
// machine's load hits all of them. Script is the writes alone, layout the
// style and layout forced after them, style the style part of it. `width` writes each path's stroke
// width as well, as a mover whose ring changes thickness does.
import { centreLinePath, lerpShape, shapeOf, strokeWidth } from "../../src/results/chart/geometry";
import type { SunburstArc } from "../../src/core/layout";

const SVG = "http://www.w3.org/2000/svg";
const FRAMES = 12;
// `rounds=N` for more frames in each median (a loaded machine).
const ROUNDS = Number(new URLSearchParams(location.search).get("rounds") ?? 3);

const median = (v: number[]) => [...v].sort((a, b) => a - b)[v.length >> 1];
const nextFrame = () => new Promise<number>((r) => requestAnimationFrame(r));

/** Applies a part to a set of paths; answers how to undo it. */
type Toggle = () => () => void;

/** One part of the chart's structure: taken from the chart's paths, or given to the bare ones. */
interface Part {
  name: string;
  fromChart?: Toggle;
  toBare?: Toggle;
}

function ruleSheet(text: string): () => void {
  const st = document.createElement("style");
  st.textContent = text;
  document.head.appendChild(st);
  return () => st.remove();
}

/** `g` holds a chart at rest drawn from `arcs`; answers medians (ms) per variant. */
export async function attributeCosts(g: SVGGElement, arcs: SunburstArc[]): Promise<Record<string, number>> {
  const withWidth = location.search.includes("width");
  const byPath = new Map(arcs.map((a) => [a.data.key, a]));
  // Ring arcs only: the centre disc never moves alone.
  const chart = [...g.querySelectorAll<SVGPathElement>("path.arc")].slice(1, 1501);
  const from = chart.map((p) => shapeOf(byPath.get(p.getAttribute("data-path")!)!));
  // Thinner as well as narrower, so every frame brings each path a new width.
  const to = from.map((s) => ({
    ...s,
    startAngle: s.startAngle * 0.97,
    endAngle: s.endAngle * 0.97,
    outerRadius: s.innerRadius + (s.outerRadius - s.innerRadius) * 0.8,
  }));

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

  // Sets an attribute on every path from `values`; undo puts back what each had.
  const attribute =
    (els: SVGPathElement[], name: string, values: (i: number) => string | null): Toggle =>
    () => {
      const old = els.map((p) => p.getAttribute(name));
      els.forEach((p, i) => {
        const v = values(i);
        if (v === null) p.removeAttribute(name);
        else p.setAttribute(name, v);
      });
      return () =>
        els.forEach((p, i) => {
          const v = old[i];
          if (v === null) p.removeAttribute(name);
          else p.setAttribute(name, v);
        });
    };
  const chartAttr = (name: string) => chart.map((p) => p.getAttribute(name));

  const dataPaths = chartAttr("data-path");
  const styles = chartAttr("style");
  const parts: Part[] = [
    {
      name: "group",
      fromChart: () => {
        const groups = chart.map((p) => p.parentElement!);
        chart.forEach((p, i) => groups[i].before(p));
        return () => chart.forEach((p, i) => groups[i].prepend(p));
      },
      toBare: () => {
        const wraps = bare.map((p) => {
          const w = document.createElementNS(SVG, "g");
          p.before(w);
          w.append(p);
          return w;
        });
        return () =>
          wraps.forEach((w, i) => {
            w.before(bare[i]);
            w.remove();
          });
      },
    },
    { name: "id", fromChart: attribute(chart, "id", () => null), toBare: attribute(bare, "id", (i) => `bare-${i}`) },
    { name: "class", fromChart: attribute(chart, "class", () => null), toBare: attribute(bare, "class", () => "arc") },
    {
      name: "data_path",
      fromChart: attribute(chart, "data-path", () => null),
      toBare: attribute(bare, "data-path", (i) => dataPaths[i]),
    },
    {
      name: "inline_style",
      fromChart: attribute(chart, "style", () => null),
      toBare: attribute(bare, "style", (i) => styles[i]),
    },
    {
      // The class's rule gives the arcs their pointer: overridden, or given alone.
      name: "cursor",
      fromChart: () => ruleSheet(".sunburst path.arc { cursor: auto }"),
      toBare: () => {
        group.setAttribute("cursor", "pointer");
        return () => group.removeAttribute("cursor");
      },
    },
    { name: "labels", fromChart: () => takeLabels(() => true) },
    // Labels along the rewritten paths, and the others: whether a label costs where its path did not change.
    { name: "labels_on_written_paths", fromChart: () => takeLabels((t) => written.has(t.parentElement!)) },
    { name: "labels_elsewhere", fromChart: () => takeLabels((t) => !written.has(t.parentElement!)) },
    {
      name: "label_fade",
      fromChart: () => {
        const texts = [...g.querySelectorAll("text")];
        const old = texts.map((t) => t.style.transition);
        texts.forEach((t) => (t.style.transition = ""));
        return () => texts.forEach((t, i) => (t.style.transition = old[i]));
      },
    },
    { name: "label_bidi_rule", fromChart: () => ruleSheet(".sunburst text { unicode-bidi: normal }") },
  ];
  const written = new Set(chart.map((p) => p.parentElement!));
  const takeLabels = (which: (t: SVGTextElement) => boolean) => {
    const texts = [...g.querySelectorAll("text")].filter(which).map((t) => [t, t.parentElement!] as const);
    texts.forEach(([t]) => t.remove());
    return () => texts.forEach(([t, parent]) => parent.append(t));
  };
  // A tooltip in each arc's group, as after every arc was pointed at.
  const titles: Toggle = () => {
    const made = chart.map((p) => {
      const t = document.createElementNS(SVG, "title");
      t.textContent = p.getAttribute("data-path") ?? "";
      p.parentElement!.prepend(t);
      return t;
    });
    return () => made.forEach((t) => t.remove());
  };

  // Each variant: a name, its paths, and how to set it up (answering its undo).
  // The colour on the arc's group (the path inherits it), so the path's own style holds its width alone.
  const colourOnGroup: Toggle = () => {
    chart.forEach((p) => {
      p.parentElement!.style.stroke = p.style.stroke;
      p.style.removeProperty("stroke");
    });
    return () =>
      chart.forEach((p) => {
        p.style.stroke = p.parentElement!.style.stroke;
        p.parentElement!.style.removeProperty("stroke");
      });
  };
  const variants: [string, SVGPathElement[], Toggle | null][] = [
    ["chart", chart, null],
    ["bare", bare, null],
    ["chart_with_title", chart, titles],
    ["chart_colour_on_group", chart, colourOnGroup],
  ];
  for (const p of parts) {
    if (p.fromChart) variants.push([`chart_without_${p.name}`, chart, p.fromChart]);
    if (p.toBare) variants.push([`bare_with_${p.name}`, bare, p.toBare]);
  }

  const times = new Map<string, { script: number[]; style: number[]; layout: number[] }>(
    variants.map(([name]) => [name, { script: [], style: [], layout: [] }]),
  );
  let frame = 0;
  const total = ROUNDS * variants.length * FRAMES;
  for (let r = 0; r < ROUNDS; r++) {
    for (const [name, els, setUp] of variants) {
      const undo = setUp?.();
      void document.body.offsetHeight;
      await nextFrame();
      const t = times.get(name)!;
      for (let k = 0; k < FRAMES; k++, frame++) {
        // New strings every frame, as a moving chart makes them.
        const e = (frame + 1) / (total + 1);
        const shapes = from.map((s, i) => lerpShape(s, to[i], e));
        const ds = shapes.map(centreLinePath);
        const ws = withWidth ? shapes.map(strokeWidth) : null;
        await nextFrame();
        const t0 = performance.now();
        for (let i = 0; i < els.length; i++) {
          els[i].setAttribute("d", ds[i]);
          if (ws) els[i].style.strokeWidth = ws[i];
        }
        const t1 = performance.now();
        // Style alone first (a computed value needs no layout), then layout.
        void getComputedStyle(els[els.length - 1]).strokeWidth;
        const t2 = performance.now();
        void document.body.offsetHeight;
        t.script.push(t1 - t0);
        t.style.push(t2 - t1);
        t.layout.push(performance.now() - t1);
      }
      undo?.();
      void document.body.offsetHeight;
    }
  }
  const out: Record<string, number> = {};
  for (const [name, { script, style, layout }] of times) {
    out[`${name}_script_ms`] = Math.round(median(script) * 100) / 100;
    out[`${name}_style_ms`] = Math.round(median(style) * 100) / 100;
    out[`${name}_layout_ms`] = Math.round(median(layout) * 100) / 100;
  }
  out.width_written = withWidth ? 1 : 0;
  out.labels = g.querySelectorAll("text").length;
  out.labels_on_written_paths = chart.filter((p) => g.querySelector(`textPath[href="#${p.id}"]`)).length;
  svg.remove();
  return out;
}
