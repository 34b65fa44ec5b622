import { arcs, centre } from "virtual:hero-art";
import { chartPalette } from "./colors";

// The drawing never changes, so its inside is one piece of markup that the
// engine parses in one step, rather than an element per arc made one by one
// in the start screen's first render. The disc keeps the theme's classes.
const markup =
  `<g transform="translate(${centre.x} ${centre.y})">` +
  arcs.map((a) => `<path d="${a.d}" fill="${chartPalette.light[a.slot]}"/>`).join("") +
  `<circle r="78" class="fill-surface stroke-line" stroke-width="1"/></g>`;

export function HeroArt() {
  return (
    <svg
      className="hero-art"
      viewBox="0 0 560 560"
      aria-hidden="true"
      focusable="false"
      dangerouslySetInnerHTML={{ __html: markup }}
    />
  );
}
