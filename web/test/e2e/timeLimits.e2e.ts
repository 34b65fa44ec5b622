// Deadlines of the browser tests: each follows the tests' time scale, and a
// focus walk whose limit passes leaves what it walked behind.
import { existsSync, readFileSync, rmSync } from "node:fs";
import { resolve } from "node:path";
import type { Page } from "playwright-core";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { readTimeScale, scaled, timeScale } from "../timeScale";
import { walk, walkScenario, type WalkSize } from "./focusWalk";
import { outRoot, screenshotDir } from "./paths";
import { useRig } from "./rig";

const rig = useRig(walkScenario);

const earlier = process.env.QUILLMERE_TEST_TIME_SCALE;
const earlierBuild = process.env.QUILLMERE_BUILD_TIME_SCALE;
const restore = (name: string, value: string | undefined) => {
  if (value === undefined) delete process.env[name];
  else process.env[name] = value;
};
afterEach(() => {
  restore("QUILLMERE_TEST_TIME_SCALE", earlier);
  restore("QUILLMERE_BUILD_TIME_SCALE", earlierBuild);
});

describe("the time scale", () => {
  it("sets how long a page's load may take", async () => {
    // A fiftieth of the scale the run was given (30 s become 0.6 s or so),
    // written as the factor's grammar takes it: in thousandths, at least one.
    const tiny = Math.max(1, Math.round(readTimeScale(earlier).factor * 20)) / 1000;
    process.env.QUILLMERE_TEST_TIME_SCALE = tiny.toFixed(3);
    // In force as meant, not the 1 that a refused text stands for.
    expect(timeScale()).toBe(readTimeScale(process.env.QUILLMERE_BUILD_TIME_SCALE).factor * tiny);
    const limit = scaled(30_000);
    // The page's script comes 5 s (scaled as the run was) late; the load waits for it.
    const late = scaled(5000) * 50;
    const opening = rig.open({
      beforeLoad: async (page) => {
        await page.route(/\.js$/, async (route) => {
          await new Promise((r) => setTimeout(r, late));
          await route.continue().catch(() => {});
        });
      },
    });
    await expect(opening).rejects.toThrow(`Timeout ${limit}ms exceeded`);
  });
});

describe("a focus walk that runs out of time", () => {
  const size: WalkSize = { name: "1280x800-limit", width: 1280, height: 800, locale: "en", colorScheme: "light" };
  const seed = 0x0badf00d;
  const path = resolve(outRoot, "focus-walk-1280x800-limit-0x0badf00d.txt");
  // Long enough to open the page and walk a few steps on a loaded machine.
  const limitMs = scaled(60_000);

  it(
    "writes its path up to the step it reached, names that step and takes a screenshot",
    async () => {
      rmSync(path, { force: true });
      const failure = await walk(rig, size, seed, { file: "timeLimits.e2e.ts", steps: 5000, limitMs }).then(
        () => null,
        (e: unknown) => String(e),
      );
      const told = /ran out of time \(.*\) at step (\d+) of 5000/.exec(failure ?? "");
      expect(told, failure ?? "the walk took no more than its limit").not.toBeNull();
      const reached = Number(told![1]);
      expect(reached).toBeGreaterThan(0);

      // Every step before it, in order; the one under way only if it got as far as its verdict.
      const written = readFileSync(path, "utf8");
      expect(written.split("\n")[0]).toContain(`at step ${reached} of 5000`);
      const steps = written.split("\nsteps:\n")[1].split("\n\n")[0].split("\n");
      const cut = steps.at(-1)!.endsWith("(cut short: time ran out)");
      expect(steps.map((line) => Number(/^ {4}(\d+) /.exec(line)?.[1]))).toEqual([...Array(reached + (cut ? 1 : 0)).keys()]);

      const shot = `focus-walk-1280x800-limit-0x0badf00d-out-of-time-step-${reached}.png`;
      expect(written).toContain(`screenshot when time ran out: ${shot}`);
      expect(existsSync(resolve(screenshotDir, "timeLimits", shot))).toBe(true);
    },
    limitMs + scaled(120_000),
  );
});

describe("a focus walk whose page does not open in time", () => {
  const size: WalkSize = { name: "1280x800-opening", width: 1280, height: 800, locale: "en", colorScheme: "light" };
  const seed = 0x0badf00d;
  const path = resolve(outRoot, "focus-walk-1280x800-opening-0x0badf00d.txt");
  // The page's script comes late; either limit passes while the page opens.
  const cases = [
    { limit: "the walk's own", lateMs: 20_000, walkMs: 10_000, told: /: ran out of time \(.*\) while opening the page, before step 0 of 5\n/ },
    { limit: "the page load's", lateMs: 45_000, walkMs: 90_000, told: /: the page did not open, before step 0 of 5: page\.goto: Timeout \d+ms exceeded/ },
  ];

  it.each(cases)(
    "$limit: says so, writes its report and takes a screenshot, as a step that runs out does",
    async ({ lateMs, walkMs, told }) => {
      const shot = "focus-walk-1280x800-opening-0x0badf00d-opening-stopped.png";
      rmSync(path, { force: true });
      rmSync(resolve(screenshotDir, "timeLimits", shot), { force: true });
      const late = async (page: Page) => {
        await page.route(/\.js$/, async (route) => {
          await new Promise((r) => setTimeout(r, scaled(lateMs)));
          await route.continue().catch(() => {});
        });
      };
      const run = { file: "timeLimits.e2e.ts", steps: 5, limitMs: scaled(walkMs), beforeLoad: late };
      const failure = await walk(rig, size, seed, run).then(
        () => "the walk passed",
        (e: unknown) => String(e),
      );
      expect(failure).toMatch(told);

      const written = readFileSync(path, "utf8");
      expect(written.split("\n")[0]).toMatch(/before step 0 of 5/);
      expect(written.split("\nsteps:\n")[1]).toBe("");
      expect(written).toContain(`screenshot when the opening stopped: ${shot}`);
      expect(existsSync(resolve(screenshotDir, "timeLimits", shot))).toBe(true);
    },
    scaled(150_000),
  );
});

describe("a focus walk whose Chromium does not start in time", () => {
  // The smallest factor there is while the rig starts, whatever the build's
  // own (a sanitizer build's would give Chromium 150 or 240 ms, in which it
  // may start): Chromium is given 30 ms.
  beforeAll(() => {
    delete process.env.QUILLMERE_BUILD_TIME_SCALE;
    process.env.QUILLMERE_TEST_TIME_SCALE = "0.001";
  });
  const starved = useRig(walkScenario, { reportsLaunch: true });
  const size: WalkSize = { name: "1280x800-launch", width: 1280, height: 800, locale: "en", colorScheme: "light" };
  const seed = 0x0badf00d;
  const path = resolve(outRoot, "focus-walk-1280x800-launch-0x0badf00d.txt");

  it("says what ran out and writes its report, with the time Chromium was given and how long it was waited for", async () => {
    rmSync(path, { force: true });
    const failure = await walk(starved, size, seed, { file: "timeLimits.e2e.ts", steps: 5, limitMs: scaled(60_000) }).then(
      () => "the walk passed",
      (e: unknown) => String(e),
    );
    expect(failure).toMatch(/: Chromium did not start, before step 0 of 5: browserType\.launch: Timeout 30ms exceeded/);
    const written = readFileSync(path, "utf8").split("\n");
    expect(written[0]).toMatch(/Chromium did not start, before step 0 of 5/);
    expect(written[2]).toMatch(/^Chromium was given 0\.0 s to start and was waited for \d+\.\d s; the walk opened no page$/);
    expect(written.slice(3)).toEqual(["", "steps:", ""]);
  });
});
