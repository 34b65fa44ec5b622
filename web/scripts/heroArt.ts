// Serves "virtual:hero-art": the start screen's hero paths, worked out at
// build time. Computing them as the page started cost d3-shape in the start
// screen's script and its run at import.
import type { Plugin } from "vite";
import { heroArcs, heroCentre } from "../src/ui/heroGeometry.ts";
import { virtualModule } from "./pluginParts.ts";

export function heroArt(): Plugin {
  return {
    name: "hero-art",
    ...virtualModule("virtual:hero-art", () => ({ centre: heroCentre, arcs: heroArcs() })),
  };
}
