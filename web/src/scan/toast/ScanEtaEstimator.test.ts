import { describe, expect, it } from "vitest";
import { ScanEtaEstimator, type TimeLeft } from "./ScanEtaEstimator";

/** Feeds [ms, found] samples and answers the display after each. */
function run(samples: Array<[number, number]>, total: number | null, estimator = new ScanEtaEstimator()): TimeLeft[] {
  return samples.map(([at, found]) => estimator.add(at, found, total));
}

const none: TimeLeft = { kind: "none" };
const less: TimeLeft = { kind: "lessThanMinute" };
const minutes = (count: number): TimeLeft => ({ kind: "minutes", count });

describe("ScanEtaEstimator", () => {
  it("shows nothing in the first 20 s, then 90 s left as 2 minutes", () => {
    // 1 byte per ms; at 20 s, 90,000 bytes are left: 90 s.
    const shown = run([[0, 0], [10_000, 10_000], [19_999, 19_999], [20_000, 20_000]], 110_000);
    expect(shown).toEqual([none, none, none, minutes(2)]);
  });

  it("once shown, falls through the minutes to less than a minute and never back to nothing", () => {
    const estimator = new ScanEtaEstimator();
    run([[0, 0], [10_000, 10_000], [20_000, 20_000]], 110_000, estimator);
    // Almost everything found at once: the remaining time drops to nearly
    // nothing, the smoothed one follows at 15 % a step: 76.5, 65.0, 55.3 s.
    const shown = run([[21_000, 109_999], [22_000, 109_999], [23_000, 109_999]], 110_000, estimator);
    expect(shown).toEqual([minutes(1), minutes(1), less]);
    expect(estimator.current()).toEqual(less);
  });

  it("never shows an estimate for a scan that needs less than a minute from the start", () => {
    const samples: Array<[number, number]> = [];
    for (let at = 0; at < 60_000; at += 1_000) samples.push([at, at]);
    // 40 s left at 20 s, falling afterwards.
    expect(new Set(run(samples, 60_000).map((d) => d.kind))).toEqual(new Set(["none"]));
  });

  it.each([
    ["no total", null],
    ["found has reached the total", 20_000],
  ])("keeps the display with %s", (_label, total) => {
    const estimator = new ScanEtaEstimator();
    run([[0, 0], [10_000, 10_000], [20_000, 20_000]], 110_000, estimator);
    expect(estimator.add(21_000, 21_000, total)).toEqual(minutes(2));
  });

  it("keeps the display when nothing new was found (rate 0)", () => {
    const estimator = new ScanEtaEstimator();
    expect(run([[0, 5], [25_000, 5], [26_000, 5]], 1_000_000, estimator)).toEqual([none, none, none]);
  });

  it("keeps only the last 30 s of samples plus the newest older one, and rates over that window", () => {
    const estimator = new ScanEtaEstimator();
    // Slow for the first 30 s, then ten times faster.
    let found = 0;
    let last: TimeLeft = none;
    for (let at = 0; at <= 90_000; at += 500) {
      found += at <= 30_000 ? 50 : 500;
      last = estimator.add(at, found, 100_000_000);
    }
    expect(estimator.sampleCount).toBe(61);
    // Over the last 30 s alone: 1 byte/ms, about 1,540 minutes left; a rate
    // over the whole scan would say much more.
    expect(last.kind).toBe("minutes");
    if (last.kind === "minutes") {
      const rate = 1; // bytes per ms over the window
      const remainingMinutes = (100_000_000 - found) / rate / 1000 / 60;
      expect(Math.abs(last.count - remainingMinutes) / remainingMinutes).toBeLessThan(0.2);
    }
  });
});
