import { scaleLinear } from "d3-scale";

/** Length of the animated zoom transition of an arc, in ms. */
export const chartZoomDuration = 280;

/** The layout's unit interval onto a full turn, in radians. */
export const angleScale = scaleLinear().domain([0, 1]).range([0, 2 * Math.PI]);
