import { afterEach, describe, expect, it, vi } from "vitest";
import {
  SCAN_TOTALS_KEY,
  estimateScanTotal,
  previousScanTotal,
  progressFromTotal,
  rememberScanTotal,
} from "./scanTotals";

const stored = () => JSON.parse(localStorage.getItem(SCAN_TOTALS_KEY) ?? "null") as Record<string, number> | null;

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe("previousScanTotal", () => {
  it.each([
    ["absent store", null, null],
    ["a positive total", JSON.stringify({ "/home": 1234 }), 1234],
    ["another path only", JSON.stringify({ "/x": 5 }), null],
    ["zero", JSON.stringify({ "/home": 0 }), null],
    ["negative", JSON.stringify({ "/home": -4 }), null],
    ["a number written as text", JSON.stringify({ "/home": "1234" }), null],
    ["bad JSON", "{not json", null],
    ["a list", JSON.stringify([1234]), null],
    ["JSON null", "null", null],
  ])("%s", (_label, text, expected) => {
    if (text !== null) localStorage.setItem(SCAN_TOTALS_KEY, text);
    expect(previousScanTotal("/home")).toBe(expected);
  });

  it("reads as none when storage refuses to be read", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(previousScanTotal("/home")).toBeNull();
  });
});

describe("rememberScanTotal", () => {
  it("keeps the newest 50 paths: the 51st evicts the oldest", () => {
    for (let i = 0; i < 51; i += 1) rememberScanTotal(`/p${i}`, 100 + i);
    const keys = Object.keys(stored()!);
    expect(keys).toHaveLength(50);
    expect(keys[0]).toBe("/p1");
    expect(keys[49]).toBe("/p50");
    expect(previousScanTotal("/p0")).toBeNull();
  });

  it("moves a path written again to the newest place, so it outlives older ones", () => {
    for (let i = 0; i < 50; i += 1) rememberScanTotal(`/p${i}`, 1);
    rememberScanTotal("/p0", 777);
    rememberScanTotal("/new", 2);
    expect(previousScanTotal("/p0")).toBe(777);
    expect(previousScanTotal("/p1")).toBeNull();
    expect(Object.keys(stored()!).slice(-2)).toEqual(["/p0", "/new"]);
  });

  it.each([0, -1, Number.NaN, Number.POSITIVE_INFINITY])("ignores %s bytes", (bytes) => {
    rememberScanTotal("/home", bytes);
    expect(localStorage.getItem(SCAN_TOTALS_KEY)).toBeNull();
  });

  it("leaves an unreadable store alone and swallows a failing write", () => {
    localStorage.setItem(SCAN_TOTALS_KEY, "{broken");
    expect(() => rememberScanTotal("/home", 5)).not.toThrow();
    expect(localStorage.getItem(SCAN_TOTALS_KEY)).toBe("{broken");

    localStorage.clear();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    expect(() => rememberScanTotal("/home", 5)).not.toThrow();
  });
});

describe("estimateScanTotal", () => {
  const GB = 1e9;
  it.each([
    { previous: 100 * GB, whole: true, used: 200 * GB, total: 100 * GB },
    { previous: null, whole: true, used: 200 * GB, total: 200 * GB },
    { previous: null, whole: false, used: 200 * GB, total: null },
    { previous: null, whole: true, used: 0, total: null },
    { previous: null, whole: true, used: null, total: null },
    { previous: 0, whole: false, used: 5, total: null },
  ])("previous $previous, whole root $whole, used $used: $total", ({ previous, whole, used, total }) => {
    expect(estimateScanTotal(previous, whole, used)).toBe(total);
  });
});

describe("progressFromTotal", () => {
  const GB = 1e9;
  it.each([
    { found: 50 * GB, total: 100 * GB, stage: { kind: "percent", value: 50 } },
    { found: 101 * GB, total: 100 * GB, stage: { kind: "almostDone" } },
    { found: 100 * GB, total: 100 * GB, stage: { kind: "percent", value: 99 } },
    { found: 0, total: 100 * GB, stage: { kind: "percent", value: 0 } },
    { found: 1999, total: 2000, stage: { kind: "percent", value: 99 } },
    { found: 333, total: 1000, stage: { kind: "percent", value: 33 } },
    { found: 5, total: null, stage: { kind: "unknown" } },
    { found: 5, total: 0, stage: { kind: "unknown" } },
    { found: 5, total: -3, stage: { kind: "unknown" } },
  ])("$found of $total", ({ found, total, stage }) => {
    expect(progressFromTotal(found, total)).toEqual(stage);
  });
});

describe("a finished scan remembers its total", () => {
  it.each([
    { label: "a successful scan of a path", path: "/home", failure: null, scanned: 42, total: 42 },
    { label: "a failed scan", path: "/home", failure: { reason: "start_failed" }, scanned: 42, total: null },
    { label: "a scan without a path", path: null, failure: null, scanned: 42, total: null },
    { label: "nothing scanned", path: "/home", failure: null, scanned: 0, total: null },
  ])("$label", async ({ path, failure, scanned, total }) => {
    const { recordScanFinished, recordScanStarted } = await import("./scanClock");
    recordScanStarted("initial", path);
    recordScanFinished(true, failure, { scanned_bytes: scanned });
    expect(previousScanTotal("/home")).toBe(total);
  });
});
