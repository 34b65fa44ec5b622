// The page's tree poll in headless Chromium against the mock back end: for
// each answer, how long it took as the browser saw it and how long the page
// then waited before asking again, beside the gap its back-off asks for.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { nextGap } from "../../src/scan/session/TreePoller";
import { buildPage } from "../../test/e2e/buildPage";
import { launchChromium } from "../../test/e2e/chromium";
import { basicScenario } from "../../test/mock/scenario";
import { startMockServer } from "../../test/mock/server";
import { dir, file, snapshot } from "../../test/mock/tree";
import { treeStateAnswer } from "../../test/unit/treeState";

export interface PollGap {
  /** The answer before the wait, as the browser timed it (request start to response end). */
  answer_ms: number;
  /** From that answer's end to the next request's start. */
  wait_ms: number;
  /** What the back-off asks for after an answer that long. */
  gap_ms: number;
  /** wait_ms − gap_ms: the page's own delay on top of the back-off. */
  late_ms: number;
  /** wait_ms / answer_ms. */
  wait_per_answer: number;
}

// The page's poll interval (TREE_POLL_INTERVAL_MS of src/scan/session/poller,
// whose module cannot load outside a page).
const INTERVAL_MS = 1000;

/** How long the mock holds back each "still building" answer, in order. */
export const ANSWER_DELAYS_MS = [1500, 0, 2400, 0, 600, 3200, 0];

export async function runPollBench(): Promise<PollGap[]> {
  const out = mkdtempSync(join(tmpdir(), "quillmere-bench-poll-"));
  try {
    await buildPage(out, "e2e");
    const building = treeStateAnswer(snapshot(dir("user", [file("a.bin", 200 * 2 ** 20)]), "/home/user"), { drive_kind: null, storage_pending: true });
    const mock = await startMockServer({ port: 0, dist: out, scenario: { ...basicScenario(), pollsToComplete: 1 } });
    for (const delayMs of ANSWER_DELAYS_MS) mock.script("tree_get", { json: building, delayMs });
    const browser = await launchChromium();
    try {
      const context = await browser.newContext({ viewport: { width: 1100, height: 720 }, locale: "en-US" });
      await context.addInitScript(() => {
        window.__QUILLMERE_E2E_PICK_FOLDER__ = () => "/home/user";
      });
      const page = await context.newPage();
      await page.goto(mock.url + "/");
      await page.locator(".target-option").last().click();
      await page.locator(".target-option-selected").waitFor({ timeout: 60_000 });
      const polls: Array<{ sent: number; answered: number }> = [];
      page.on("requestfinished", (request) => {
        if (new URL(request.url()).pathname !== "/tree_get") return;
        const { startTime, responseEnd } = request.timing();
        polls.push({ sent: startTime, answered: startTime + responseEnd });
      });
      await page.locator(".btn-primary").click();
      // Each scripted answer and the call that follows it.
      const deadline = Date.now() + 120_000;
      while (polls.length < ANSWER_DELAYS_MS.length + 1) {
        if (Date.now() > deadline) throw new Error(`only ${polls.length} polls in two minutes`);
        await new Promise((r) => setTimeout(r, 100));
      }
      const sorted = [...polls].sort((a, b) => a.sent - b.sent);
      return sorted.slice(1).map((poll, i) => {
        const answer = sorted[i].answered - sorted[i].sent;
        const wait = poll.sent - sorted[i].answered;
        const gap = nextGap(INTERVAL_MS, answer);
        return {
          answer_ms: Math.round(answer),
          wait_ms: Math.round(wait),
          gap_ms: Math.round(gap),
          late_ms: Math.round(wait - gap),
          wait_per_answer: Math.round((wait / Math.max(answer, 1)) * 100) / 100,
        };
      });
    } finally {
      await browser.close();
      await mock.close();
    }
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}
