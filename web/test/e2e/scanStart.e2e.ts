// From the start screen to a finished scan, against the mock back end.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { MAX_BACKOFF_MS } from "../../src/scan/session/TreePoller";
import { basicScenario } from "../mock/scenario";
import { dir, file, snapshot } from "../mock/tree";
import { treeStateAnswer } from "../unit/treeState";
import { useRig } from "./rig";
import { scaled } from "../timeScale";

const rig = useRig(() => ({ ...basicScenario(), pollsToComplete: 2 }));

/** One tree_get by the page's own clock: when it was asked and when its answer came. */
interface Poll {
  sent: number;
  answered: number;
}

declare global {
  interface Window {
    __polls?: Poll[];
  }
}

/**
 * Runs in the page before its script: the folder pick answers /home/user,
 * and every tree_get the page makes is noted in `window.__polls`. By the
 * page's clock, not the browser's network timing: its timers never fire
 * early by it, whatever the machine's load, so a wait it was told to make
 * shows whole.
 */
const pickHomeNotePolls = () => {
  window.__QUILLMERE_E2E_PICK_FOLDER__ = () => "/home/user";
  const polls: Poll[] = (window.__polls = []);
  const fetchFirst = window.fetch;
  window.fetch = async (input, init) => {
    const sent = performance.now();
    const reply = await fetchFirst(input, init);
    const url = new URL(input instanceof Request ? input.url : String(input), location.href);
    if (url.pathname === "/tree_get") polls.push({ sent, answered: performance.now() });
    return reply;
  };
};

/** For each poll after the first: how long the one before it took, and the wait after it. */
function waits(polls: Poll[]): { answerMs: number; waitMs: number }[] {
  const sorted = [...polls].sort((a, b) => a.sent - b.sent);
  return sorted.slice(1).map((poll, i) => ({
    answerMs: sorted[i].answered - sorted[i].sent,
    waitMs: poll.sent - sorted[i].answered,
  }));
}

async function pickAndScan(page: Page) {
  await page.getByRole("button", { name: /Another folder/ }).click();
  await expect.poll(() => page.getByRole("button", { name: /\/home\/user/ }).getAttribute("aria-pressed"), { timeout: scaled(10_000) }).toBe("true");
  await page.getByRole("button", { name: "Scan", exact: true }).click();
}

const pickHome = () => {
  window.__QUILLMERE_E2E_PICK_FOLDER__ = () => "/home/user";
};

describe("starting a scan", () => {
  it("scans the picked folder and polls until complete with storage in, backing off for a slow answer", async () => {
    // The first answer takes 1.5 s: the next poll waits twice that.
    const building = treeStateAnswer(snapshot(dir("user", [file("a.bin", 200 * 2 ** 20)]), "/home/user"), { drive_kind: null, storage_pending: true });
    rig.mock.script("tree_get", { json: building, delayMs: 1500 });
    const { page, errors } = await rig.open({ init: pickHomeNotePolls });
    await expect.poll(() => page.getByRole("button", { name: /backup/ }).count(), { timeout: scaled(10_000) }).toBe(1);
    await rig.screenshot(page, "start-screen");

    await pickAndScan(page);

    // The slow answer, two still building, one complete with the storage
    // probe still running, one complete with storage: then the poll ends.
    await expect.poll(() => page.evaluate(() => window.__polls!.length), { timeout: scaled(40_000) }).toBeGreaterThanOrEqual(5);
    // A sixth poll would leave a second after the fifth answer: give it three.
    await new Promise((r) => setTimeout(r, 3000));
    expect(rig.mock.requests("tree_initialize").map((r) => r.body)).toEqual(["/home/user"]);
    expect(rig.mock.requests("tree_get")).toHaveLength(5);
    const polls = await page.evaluate(() => window.__polls!);
    expect(polls).toHaveLength(5);
    // Each answer's time by the page's clock: the page waits at least twice
    // that, and at least the interval (a millisecond less for the clock's
    // rounding). How much longer it waits is the machine's pace, which
    // `npm run bench:poll` measures; the gap's rule is pinned by
    // TreePoller's unit tests.
    const [afterSlow, ...afterFast] = waits(polls);
    expect(afterSlow.answerMs).toBeGreaterThanOrEqual(1500 - 1);
    expect(afterSlow.waitMs).toBeGreaterThanOrEqual(Math.min(MAX_BACKOFF_MS, 2 * afterSlow.answerMs) - 1);
    for (const { answerMs, waitMs } of afterFast) {
      expect(waitMs).toBeGreaterThanOrEqual(Math.max(1000, Math.min(MAX_BACKOFF_MS, 2 * answerMs)) - 1);
    }
    await expect.poll(() => page.getByRole("heading", { name: "What's using your disk?" }).count(), { timeout: scaled(10_000) }).toBe(0);
    expect(errors).toEqual([]);
  });

  it("keeps the start screen with the translated refusal when the start is refused", async () => {
    rig.mock.script("tree_initialize", { status: 500, text: "wait until the scan finishes" });
    const { page } = await rig.open({ init: pickHome });
    await pickAndScan(page);
    // Browser mode rejects with an error object, so the text is matched as the shell sends it.
    await expect.poll(() => page.getByRole("alert").textContent(), { timeout: scaled(10_000) }).toContain("Wait until the scan finishes.");
    expect(rig.mock.requests("tree_get")).toHaveLength(0);
    await rig.screenshot(page, "start-refused");
  });

  it("offers the whole disk when the volumes cannot be listed", async () => {
    rig.mock.script("volumes_list", { status: 500, text: "no mount table", times: Infinity });
    const { page } = await rig.open();
    const whole = page.getByRole("button", { name: /Whole disk/ });
    await expect.poll(() => whole.count(), { timeout: scaled(10_000) }).toBe(1);
    expect(await whole.textContent()).toContain("Everything on this computer");
    // Tried once more after the first failure (a development build mounts twice).
    expect(rig.mock.requests("volumes_list").length % 2).toBe(0);
  });

  it.each([
    { name: "start-dark", colorScheme: "dark" as const },
    { name: "start-narrow", viewport: { width: 480, height: 760 } },
    { name: "start-arabic", locale: "ar" },
  ])("looks right: $name", async ({ name, ...options }) => {
    const { page, errors } = await rig.open({ ...options, init: pickHome });
    await expect.poll(() => page.locator(".target-option").count(), { timeout: scaled(10_000) }).toBe(3);
    await page.locator(".target-option").last().click();
    await expect.poll(() => page.locator(".target-option-selected").count(), { timeout: scaled(10_000) }).toBe(1);
    await rig.screenshot(page, name);
    expect(errors).toEqual([]);
  });
});
