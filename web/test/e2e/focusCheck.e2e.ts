// The frame sampler that the focus walk and the focus tests judge by
// (focusCheck.ts), on a bare page: how long it says a fault lasted.
import type { Page } from "playwright-core";
import { expect, it } from "vitest";
import { basicScenario } from "../mock/scenario";
import { focusSamplerScript } from "./focusCheck";
import { useRig } from "./rig";

const rig = useRig(basicScenario);

/** Resolves after `n` animation frames of the page. */
const frames = (page: Page, n: number) =>
  page.evaluate(
    (count) =>
      new Promise<void>((resolve) => {
        let left = count;
        const next = () => (--left > 0 ? requestAnimationFrame(next) : resolve());
        requestAnimationFrame(next);
      }),
    n,
  );

it("a fault counts the keys pressed while it lasted, not the modifiers held with them nor the keys after it", async () => {
  const { page } = await rig.open({ path: "/test/e2e/pages/facade.html", scripts: [focusSamplerScript] });
  await page.waitForSelector("body[data-ready]", { state: "attached" });
  await page.evaluate(() => document.body.append(Object.assign(document.createElement("button"), { textContent: "here" })));
  // Focus is on the page itself: a fault from its second frame on.
  await page.evaluate(() => window.__focusSampler!.start());
  await frames(page, 3);
  for (const key of ["ArrowDown", "Shift+ArrowDown", "x"]) {
    await page.keyboard.press(key);
    await frames(page, 2);
  }
  await page.evaluate(() => document.querySelector("button")!.focus());
  await frames(page, 2);
  await page.keyboard.press("ArrowDown");
  await frames(page, 2);
  const faults = await page.evaluate(() => window.__focusSampler!.take());
  expect(faults.map((f) => ({ problem: f.problem, keys: f.keys }))).toEqual([{ problem: "on the page", keys: 3 }]);
});
