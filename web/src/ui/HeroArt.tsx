import { arcs, centre } from "virtual:hero-art";
import { chartPalette } from "./colors";

export function HeroArt() {
  return (
    <svg className="hero-art" viewBox="0 0 560 560" aria-hidden="true" focusable="false">
      <g transform={`translate(${centre.x} ${centre.y})`}>
        {arcs.map((a, i) => (
          <path key={i} d={a.d} fill={chartPalette.light[a.slot]} />
        ))}
        <circle r={78} className="fill-surface stroke-line" strokeWidth={1} />
      </g>
    </svg>
  );
}
