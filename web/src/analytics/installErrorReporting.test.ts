import { afterEach, describe, expect, it, vi } from "vitest";
import { AnalyticsClient } from "./AnalyticsClient";
import { createErrorReporter, installErrorReporting, maxErrorReports, stackFrames } from "./installErrorReporting";

afterEach(() => vi.restoreAllMocks());

describe("stack frames", () => {
  it.each([
    ["at f (http://x/a.js:1:2)", { function: "f", file: "http://x/a.js", line: 1 }],
    ["f@http://x/a.js:1:2", { function: "f", file: "http://x/a.js", line: 1 }],
    ["    at render (quillmere://localhost/assets/index.js:120:7)", { function: "render", file: "quillmere://localhost/assets/index.js", line: 120 }],
    ["at quillmere://localhost/assets/index.js:3:9", { function: "?", file: "quillmere://localhost/assets/index.js", line: 3 }],
    ["@quillmere://localhost/assets/index.js:3:9", { function: "?", file: "quillmere://localhost/assets/index.js", line: 3 }],
    ["at g (a.js:0:1)", { function: "g", file: "a.js", line: null }],
    ["at Object.h [as k] (a.js:4)", { function: "Object.h [as k]", file: "a.js", line: 4 }],
  ])("%s", (line, frame) => {
    expect(stackFrames(line)).toEqual([frame]);
  });

  it("drops lines without a line number and reads only the first 40 lines", () => {
    const lines = ["TypeError: x is undefined", "at f (a.js)", "at native code"];
    for (let i = 1; i <= 45; i++) lines.push(`at f${i} (a.js:${i}:1)`);
    const frames = stackFrames(lines.join("\n"));
    // Three of the forty lines read as no frame; the lines past 40 are not read.
    expect(frames).toHaveLength(37);
    expect(frames[0].function).toBe("f1");
    expect(frames[36].function).toBe("f37");
  });

  it("an absent stack gives no frames", () => {
    expect(stackFrames(undefined)).toEqual([]);
  });
});

describe("error reports", () => {
  it("reports an error with its kind, message and frames", () => {
    const track = vi.fn();
    const report = createErrorReporter(track);
    const error = new TypeError("x is not a function");
    error.stack = "TypeError: x is not a function\n    at run (quillmere://localhost/assets/index.js:5:3)";
    report(error, "error");
    expect(track).toHaveBeenCalledWith("exception", {
      source: "webview",
      kind: "TypeError",
      message: "x is not a function",
      frames: [{ function: "run", file: "quillmere://localhost/assets/index.js", line: 5 }],
      handled: false,
    });
  });

  it.each([
    [undefined, "unhandled rejection", "undefined", "unhandled rejection"],
    [null, "unhandled rejection", "object", "unhandled rejection"],
    ["plain text", "error", "string", "plain text"],
    [42, "error", "number", "42"],
  ])("a non-error value %s is reported by its type", (value, fallback, kind, message) => {
    const track = vi.fn();
    createErrorReporter(track)(value, fallback);
    expect(track).toHaveBeenCalledWith("exception", { source: "webview", kind, message, frames: [], handled: false });
  });

  it("reports each distinct error once and at most ten a page", () => {
    const track = vi.fn();
    const report = createErrorReporter(track);
    report(new Error("same"), "error");
    report(new Error("same"), "error");
    report("same", "error"); // another kind: another key
    expect(track).toHaveBeenCalledTimes(2);
    for (let i = 0; i < maxErrorReports + 3; i++) report(new Error(`e${i}`), "error");
    expect(track).toHaveBeenCalledTimes(maxErrorReports);
    const messages = track.mock.calls.map((c) => (c[1] as { message: string }).message);
    expect(messages).toEqual(["same", "same", "e0", "e1", "e2", "e3", "e4", "e5", "e6", "e7"]);
  });
});

describe("installErrorReporting", () => {
  it("reports the window's errors and rejections through the client, installed once", () => {
    const track = vi.spyOn(AnalyticsClient, "track").mockImplementation(() => undefined);
    installErrorReporting();
    installErrorReporting();
    window.dispatchEvent(new ErrorEvent("error", { error: new RangeError("too far"), message: "ignored" }));
    window.dispatchEvent(new ErrorEvent("error", { message: "Script error." }));
    const rejection = new Event("unhandledrejection") as Event & { reason?: unknown };
    rejection.reason = undefined;
    window.dispatchEvent(rejection);
    const reported = track.mock.calls.map(([, p]) => `${(p as { kind: string }).kind}: ${(p as { message: string }).message}`);
    expect(reported).toEqual(["RangeError: too far", "string: Script error.", "undefined: unhandled rejection"]);
  });
});
