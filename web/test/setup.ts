import "@testing-library/jest-dom/vitest";
import { configure } from "@testing-library/react";
import { scaled } from "./timeScale";

// findBy/waitFor give up after one second by default; on a loaded test
// machine a render can take longer than that without anything being wrong.
configure({ asyncUtilTimeout: scaled(5000) });

// jsdom has no 2D canvas and reports each use as an error on the console.
// Answer as a browser without one does: no context.
if (typeof HTMLCanvasElement !== "undefined") {
  HTMLCanvasElement.prototype.getContext = (() => null) as typeof HTMLCanvasElement.prototype.getContext;
}

// jsdom lays nothing out, so it has nothing to scroll: scrolling into view is a no-op.
if (typeof Element !== "undefined" && typeof Element.prototype.scrollIntoView !== "function") {
  Element.prototype.scrollIntoView = () => {};
}
