import { arc } from "d3-shape";
import { chartPalette } from "./colors";

// A quarter of a sunburst peeking in from the bottom start corner.
const centre = { x: 40, y: 520 };
const rings = [
  { inner: 82, outer: 168 },
  { inner: 172, outer: 256 },
] as const;
const slices = [
  { share: 8, slot: 3 },
  { share: 7, slot: 1 },
  { share: 7, slot: 2 },
  { share: 78, slot: 0 },
] as const;
const gap = 2.5;

interface HeroSlice {
  innerRadius: number;
  outerRadius: number;
  startAngle: number;
  endAngle: number;
}

interface HeroArc {
  d: string;
  fill: string;
}

function heroArcs(): HeroArc[] {
  const out: HeroArc[] = [];
  let start = 0;
  for (const slice of slices) {
    const end = start + (slice.share / 100) * 2 * Math.PI;
    for (const ring of rings) {
      const mid = (ring.inner + ring.outer) / 2;
      // Padding measured at the ring's middle radius gives an even 2.5 px gap.
      const d = arc<HeroSlice>()
        .padRadius(mid)
        .padAngle(gap / mid)({ innerRadius: ring.inner, outerRadius: ring.outer, startAngle: start, endAngle: end });
      // Each slice has a single child on the outer ring, in the slice's own colour.
      out.push({ d: d ?? "", fill: chartPalette.light[slice.slot] });
    }
    start = end;
  }
  return out;
}

const arcs = heroArcs();

export function HeroArt() {
  return (
    <svg className="hero-art" viewBox="0 0 560 560" aria-hidden="true" focusable="false">
      <g transform={`translate(${centre.x} ${centre.y})`}>
        {arcs.map((a, i) => (
          <path key={i} d={a.d} fill={a.fill} />
        ))}
        <circle r={78} className="fill-surface stroke-line" strokeWidth={1} />
      </g>
    </svg>
  );
}
