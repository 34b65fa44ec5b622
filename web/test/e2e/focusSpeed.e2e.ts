// Where focus lands after a press is the same however fast the machine is.
// A press is a move, a button going down and up: what the move sets off (the
// row under the pointer left, an arc previewed) is drawn in a task of its
// own, which a busy machine runs before the button goes down and a quiet one
// after. Each row presses once with that drawing held back until the page is
// at rest, once without, and, where a rescan starts, with its answers held
// back too: focus must land in the same place every time.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { basicScenario } from "../mock/scenario";
import { arcStrokePoint, type OpenOptions, openScannedHome, useRig, waitSettled } from "./rig";

const DOWNLOADS = "/home/user/Downloads";
const NOTES = `${DOWNLOADS}/notes.pdf`;
const OTHER_FILES = `${DOWNLOADS}\u0000other-files`;

// Downloads holds one file and loose bytes, so that its "other files" arc is drawn.
const rig = useRig(() => {
  const scenario = { ...basicScenario(), pollsToComplete: 1 };
  const downloads = scenario.tree.children!.find((c) => c.name === "Downloads")!;
  downloads.children = downloads.children!.filter((c) => c.name !== "installer.iso");
  return scenario;
});

/** The focused element: a row's path, else its class and label. */
const focused = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    if (!el || el === document.body) return "the page";
    const row = el.closest<HTMLElement>(".contents-row");
    return el === row ? `row ${row.dataset.path}` : `${el.className} ${row?.dataset.path ?? el.getAttribute("aria-label") ?? ""}`.trim();
  });

interface Case {
  name: string;
  /** Where the press goes, and with which button. */
  at: (page: Page) => Promise<{ x: number; y: number }>;
  button: "left" | "right";
  /** Where focus must be once the page is at rest: still on the row's button, or elsewhere. */
  lands: "the button" | string;
}

const centre = (page: Page, selector: string) =>
  page.locator(selector).evaluate((e) => {
    const r = e.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });

const cases: Case[] = [
  { name: 'a right click on the "other files" arc', at: (page) => arcStrokePoint(page, OTHER_FILES), button: "right", lands: "the button" },
  { name: "a click on Rescan", at: (page) => centre(page, ".nav-button-end"), button: "left", lands: "nav-button nav-button-end" },
];

const holds = [
  { name: "the move drawn before the press", drawnFirst: true, answersHeld: false },
  { name: "the press straight after the move", drawnFirst: false, answersHeld: false },
  { name: "the move drawn first, the rescan's answers held", drawnFirst: true, answersHeld: true },
];

const sizes: { name: string; options: OpenOptions }[] = [
  { name: "1280 × 800", options: { viewport: { width: 1280, height: 800 } } },
  { name: "640 × 400, 200 %", options: { viewport: { width: 640, height: 400 }, deviceScaleFactor: 2 } },
  { name: "760 × 800 in Arabic", options: { viewport: { width: 760, height: 800 }, locale: "ar" } },
];

for (const size of sizes) {
  describe(`focus after a press with focus on a row's last button, in Downloads at ${size.name}`, () => {
    for (const c of cases) {
      for (const hold of holds) {
        if (hold.answersHeld && c.button === "right") continue;
        it(`${c.name}: ${hold.name}`, async () => {
          const { page, errors } = await openScannedHome(rig, size.options);
          await page.locator(`.contents-row[data-path="${DOWNLOADS}"]`).click();
          await page.locator(".nav-back").waitFor();
          // The pointer rests on the row whose last button holds focus: More
          // in a narrow list, Hide in a wide one.
          const row = page.locator(`.contents-row[data-path="${NOTES}"]`);
          await row.hover();
          await row.locator(".row-action:visible").last().focus();
          await waitSettled(page);
          const onButton = await focused(page);
          expect(onButton).toMatch(new RegExp(`^row-action row-(more|extra) ${NOTES}$`));
          if (hold.answersHeld) {
            rig.mock.script("tree_rescan_subtree", { delayMs: 1500 });
            rig.mock.script("tree_get", { delayMs: 1500 });
          }
          const to = await c.at(page);
          if (hold.drawnFirst) {
            await page.mouse.move(to.x, to.y);
            await waitSettled(page);
          }
          await page.mouse.click(to.x, to.y, { button: c.button });
          await waitSettled(page);
          await page.waitForFunction(() => document.querySelector(".main-window [aria-busy=true]") === null);
          await waitSettled(page);
          expect(await focused(page)).toBe(c.lands === "the button" ? onButton : c.lands);
          expect(errors).toEqual([]);
        });
      }
    }
  });
}
