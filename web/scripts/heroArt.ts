// Serves "virtual:hero-art": the start screen's hero paths, worked out at
// build time. Computing them as the page started cost d3-shape in the start
// screen's script and its run at import.
import type { Plugin } from "vite";
import { heroArcs, heroCentre } from "../src/ui/heroGeometry";

const ID = "virtual:hero-art";
const RESOLVED = "\0" + ID;

export function heroArt(): Plugin {
  return {
    name: "hero-art",
    resolveId: (id) => (id === ID ? RESOLVED : undefined),
    load: (id) =>
      id === RESOLVED
        ? `export const centre = ${JSON.stringify(heroCentre)};\nexport const arcs = ${JSON.stringify(heroArcs())};\n`
        : undefined,
  };
}
