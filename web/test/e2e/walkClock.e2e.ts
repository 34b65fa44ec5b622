// The focus walk's clock (walkClock.ts) on a bare page: what a reply or a
// render sets off is done before the walk counts the page as at rest, so
// that the next step finds the same page in every run, on a quiet machine
// or a busy one. The rest check looks for changes frame by frame; work that
// waits for a task of its own, and changes nothing in the document until it
// is done (an item's menu), could slip past its last frame.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { basicScenario } from "../mock/scenario";
import { useRig } from "./rig";
import { holdCalls, pageClockScript, settle, watchRequests } from "./walkClock";

const rig = useRig(basicScenario);

declare global {
  interface Window {
    /** Set by the probe's work once it is done. */
    __done?: boolean;
  }
}

/** The bare page with the walk's clock, its calls held (none waits on the clock). */
async function openOnClock(): Promise<{ page: Page; settled: () => Promise<void> }> {
  let followed: Parameters<typeof settle> | undefined;
  const { page } = await rig.open({
    path: "/test/e2e/pages/facade.html",
    scripts: [pageClockScript],
    beforeLoad: async (p) => {
      const requests = watchRequests(p);
      followed = [p, await holdCalls(p, { seed: 1, maxMs: 0 }), requests];
    },
  });
  await page.waitForSelector("body[data-ready]", { state: "attached" });
  return { page, settled: () => settle(...followed!) };
}

describe("the walk's clock: what the page sets off is done before it counts as at rest", () => {
  // The page's facade reads a reply's text, the AI client its JSON. A read
  // that waits for a task of its own may come after the frame that finds the
  // page at rest: the reply is in whole, and the menu it opens is not yet.
  it.each([["text"], ["json"], ["arrayBuffer"], ["blob"]] as const)("a reply's body read by %s() is there before the page's next task", async (how) => {
    // Not held: the reply comes straight back.
    const { page } = await rig.open({ path: "/test/e2e/pages/facade.html", scripts: [pageClockScript] });
    await page.waitForSelector("body[data-ready]", { state: "attached" });
    const before = await page.evaluate(async (read) => {
      const reply = await fetch(`${location.origin}/is_sandboxed`);
      let task = false;
      setTimeout(() => void (task = true), 0);
      const body: unknown = await reply[read]();
      return { before: !task, body: body instanceof Blob ? await body.text() : body instanceof ArrayBuffer ? new TextDecoder().decode(body) : body };
    }, how);
    expect(before).toEqual({ before: true, body: how === "json" ? false : "false" });
  });

  it("a render the page's scheduler does in slices, a message to itself between each, changing nothing until its end", async () => {
    const { page, settled } = await openOnClock();
    await page.evaluate(() => {
      window.__done = false;
      const channel = new MessageChannel();
      let left = 40;
      channel.port1.onmessage = () => {
        // A slice of work, as long as the scheduler gives one before it yields.
        for (const end = Date.now() + 5; Date.now() < end; );
        if (--left > 0) channel.port2.postMessage(null);
        else window.__done = true;
      };
      channel.port2.postMessage(null);
    });
    await settled();
    expect(await page.evaluate(() => window.__done)).toBe(true);
  });

  // A key scrolls a list smoothly, frame by frame on the real clock, with no
  // change to the document and no animation of its own; where it stops,
  // the row under a still pointer hears of it (and the page asks about it).
  it("a list the keys scroll has stopped, and the row under the still pointer has had its hover, when the page is at rest", async () => {
    const { page, settled } = await openOnClock();
    await page.evaluate(() => {
      const list = document.createElement("div");
      list.id = "list";
      list.tabIndex = 0;
      list.style.cssText = "position: fixed; inset: 0 auto auto 0; width: 300px; height: 300px; overflow: auto";
      for (let i = 0; i < 200; i++) {
        const row = document.createElement("div");
        row.id = `row${i}`;
        row.style.height = "30px";
        row.textContent = `row ${i}`;
        list.append(row);
      }
      document.body.append(list);
      document.addEventListener("pointerover", (e) => void (list.dataset.hovered = (e.target as Element).id));
    });
    await page.mouse.move(50, 100);
    await page.focus("#list");
    await settled();
    await page.keyboard.press("End");
    await settled();
    const seen = await page.evaluate(() => {
      const list = document.getElementById("list")!;
      return { top: list.scrollTop, end: list.scrollHeight - list.clientHeight, hovered: list.dataset.hovered, under: document.elementFromPoint(50, 100)?.id };
    });
    expect(seen.top).toBe(seen.end);
    expect(seen.hovered).toBe(seen.under);
  });
});
