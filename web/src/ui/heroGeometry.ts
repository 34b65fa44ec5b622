// The start screen's hero art: a quarter of a sunburst peeking in from the
// bottom start corner. Its paths are worked out when the page is built
// (scripts/heroArt.ts), so neither this nor d3-shape runs in the page.
import { arc } from "d3-shape";

export const heroCentre = { x: 40, y: 520 } as const;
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

export interface HeroArc {
  d: string;
  /** The chart palette's colour slot it is filled with. */
  slot: number;
}

export function heroArcs(): HeroArc[] {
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
      out.push({ d: d ?? "", slot: slice.slot });
    }
    start = end;
  }
  return out;
}
