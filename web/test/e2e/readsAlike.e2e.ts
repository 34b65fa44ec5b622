// Two folders of the home whose names read alike (names that are not UTF-8
// read with U+FFFD): each row opens its own folder, Back lists the home as
// it was, and hiding either is refused with the reason, so the list, the
// chart and the total keep agreeing. While the scan runs, with its polls
// answered by hand, the folder opened or the item marked stays itself from
// one poll to the next, or is let go with a notice that says why.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { TreeSnapshot } from "../../src/api/types";
import { basicScenario } from "../mock/scenario";
import { dir, file, snapshot, type MockNode } from "../mock/tree";
import { treeStateAnswer } from "../unit/treeState";
import { mark, openMenu, pickFirst } from "./itemMenu";
import type { OpenOptions } from "./rig";
import { accessibilityTree, axFindAll, axText, openScannedHome, pickHomeRecordMenus, useRig, waitSettled } from "./rig";
import { text } from "./texts";
import { scaled } from "../timeScale";

const GiB = 1024 ** 3;
const MiB = 1024 ** 2;
const P = "Photos\uFFFD";

// A of 3 GiB and B of 1 GiB; the mock refuses their path as the back end does (same_name).
const rig = useRig(() => ({
  ...basicScenario(),
  pollsToComplete: 1,
  tree: dir("home", [
    dir(P, [file("a.raw", 3 * GiB)]),
    dir(P, [file("b.raw", 1 * GiB)]),
    dir("Docs", [file("report.pdf", 400 * MiB)]),
    file("notes.txt", 90 * MiB),
  ]),
}));

/** Scans /home/user from the start screen and waits for its four rows. */
async function openHome(options: OpenOptions = {}) {
  const opened = await openScannedHome(rig, options, "/home/user/Docs");
  const { page } = opened;
  await expect.poll(() => page.locator(".contents-row").count(), { timeout: scaled(20_000) }).toBe(4);
  await waitSettled(page);
  return opened;
}

/** The list as shown: each row's name and size. */
const rows = (page: Page) =>
  page.locator(".contents-row").evaluateAll((els) => els.map((el) => `${el.querySelector(".row-name")!.textContent} ${el.querySelector(".row-size")!.textContent}`));
const header = async (page: Page) => `${await page.locator(".contents-title").textContent()} ${await page.locator(".contents-size").textContent()}`;
/** The chart's first ring: the name and share of each arc around the centre. */
const ring = (page: Page) =>
  page.evaluate(() => [...document.querySelectorAll<SVGPathElement>("path.arc")].map((a) => a.dataset.path!).filter((p) => p.split("/").length === 4));
const centre = (page: Page) => page.locator(".sunburst-centre.tabular").textContent();
const twinRow = (page: Page, at: number) => page.locator(".contents-row").nth(at);
const homeRows = [`${P} 3 GB`, `${P} 1 GB`, "Docs 400 MB", "notes.txt 90 MB"];


// The looks every screenshot of these rows is taken in.
const LOOKS = [
  { look: "light", options: {} },
  { look: "dark", options: { colorScheme: "dark" as const } },
  { look: "narrow", options: { viewport: { width: 640, height: 400 } } },
  { look: "arabic", options: { locale: "ar" } },
];
describe("two folders that read alike", () => {
  const twins = [
    { twin: "A", at: 0, own: "a.raw 3 GB", head: `${P} 3 GB` },
    { twin: "B", at: 1, own: "b.raw 1 GB", head: `${P} 1 GB` },
  ];

  it("each opens its own folder by mouse and by Enter, and Back lists the home's four rows", async () => {
    const { page, errors } = await openHome();
    expect(await rows(page)).toEqual(homeRows);
    const total = await centre(page);
    for (const { at, own, head } of twins) {
      for (const how of ["mouse", "Enter"]) {
        if (how === "mouse") await twinRow(page, at).click();
        else {
          await twinRow(page, at).focus();
          await page.keyboard.press("Enter");
        }
        await expect.poll(() => header(page), { message: `${how} on row ${at}` }).toBe(head);
        await waitSettled(page);
        expect(await rows(page)).toEqual([own]);
        expect(await centre(page)).toBe(head.split(" ").slice(1).join(" "));
        await page.getByRole("button", { name: "Back" }).click();
        await expect.poll(() => rows(page)).toEqual(homeRows);
        await waitSettled(page);
        expect(await ring(page)).toHaveLength(4);
        expect(await centre(page)).toBe(total);
      }
    }
    expect(errors).toEqual([]);
  });

  it("hiding either is refused up front with the reason; nothing is hidden and list, chart and total agree", async () => {
    const { page, errors } = await openHome();
    const refusal = text("en", "hidden.cantHide").replace("{{reason}}", text("en", "trash.reason.same_name"));
    const total = await centre(page);
    for (const at of [0, 1]) {
      await twinRow(page, at).hover();
      const hide = twinRow(page, at).getByRole("button", { name: refusal });
      await expect.poll(() => hide.getAttribute("aria-disabled")).toBe("true");
      // Marking was refused up front before: it still is, with the back end's reason.
      await expect
        .poll(() => twinRow(page, at).locator(".mark-button-blocked").getAttribute("aria-label"))
        .toContain(text("en", "trash.reason.same_name"));
      // Refused, yet pressable, so that it can say why.
      await hide.click({ force: true });
      const dialog = page.getByRole("dialog");
      await expect.poll(() => dialog.getByRole("heading").textContent()).toBe(refusal);
      if (at === 0) await rig.screenshot(page, "hide-refused");
      await dialog.getByRole("button", { name: text("en", "unreadable.close") }).click();
      await dialog.waitFor({ state: "detached" });
      // The item menu offers no Hide either, and says why.
      await twinRow(page, at).click({ button: "right" });
      await expect.poll(() => page.evaluate(() => window.__menus!.length)).toBeGreaterThan(0);
      const menu = await page.evaluate(() => window.__menus!.at(-1)!.entries.map((e) => ({ text: e.text, enabled: e.enabled })));
      expect(menu).toContainEqual({ text: refusal, enabled: false });
      expect(menu.map((e) => e.text)).not.toContain(text("en", "contextMenu.exclude"));
    }
    expect(rig.mock.requests("ai_set_excluded")).toEqual([]);
    expect(await rows(page)).toEqual(homeRows);
    expect(await ring(page)).toHaveLength(4);
    expect(await centre(page)).toBe(total);
    expect(errors).toEqual([]);
  });

  it.each(LOOKS)("shows the twin rows and the refusal ($look)", async ({ look, options }) => {
    const { page, errors } = await openHome(options);
    const locale = (options as OpenOptions).locale ?? "en";
    await twinRow(page, 0).hover();
    await waitSettled(page);
    await rig.screenshot(page, `twins-${look}`);
    await twinRow(page, 0).click({ modifiers: ["Control"] });
    const refusal = text(locale, "hidden.cantHide").replace("{{reason}}", text(locale, "trash.reason.same_name"));
    await expect.poll(() => page.getByRole("dialog").getByRole("heading").textContent()).toBe(refusal);
    await waitSettled(page);
    await rig.screenshot(page, `refused-${look}`);
    expect(errors).toEqual([]);
  });
});

describe("from one poll to the next, while the scan runs (polls answered by hand)", () => {
  // A of 3 GiB and, in some polls, B: the answers give each its name's bytes
  // as the back end does, told by their place in the folder, not the listing.
  const A = () => dir(P, [file("a.raw", 3 * GiB)]);
  const B = (bytes = 1 * GiB) => dir(P, [file("b.raw", bytes)]);
  const homeNode = (...twins: MockNode[]) => dir("home", [...twins, dir("Docs", [file("report.pdf", 400 * MiB)]), file("notes.txt", 90 * MiB)]);
  const homeWith = (...twins: MockNode[]): TreeSnapshot => snapshot(homeNode(...twins), "/home/user");

  /**
   * Opens the page with every tree poll answered from `polls.tree`, a scan
   * still running; the scan of /home/user starts at the mock, which answers
   * the rest (the trash's checks among them) from the scenario.
   */
  async function openAnswered(first: TreeSnapshot, options: OpenOptions = {}) {
    const polls = { tree: first, served: 0, completed: false, finished: 0 };
    const opened = await rig.open({
      init: pickHomeRecordMenus,
      ...options,
      beforeLoad: async (page) => {
        await page.route("**/tree_get", async (route) => {
          const { tree, completed } = polls;
          polls.served += 1;
          if (completed) polls.finished += 1;
          await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(treeStateAnswer(tree, { completed })) });
        });
      },
    });
    const { page } = opened;
    await page.locator(".target-option").last().click();
    await expect.poll(() => page.getByRole("button", { name: /\/home\/user/ }).getAttribute("aria-pressed"), { timeout: scaled(10_000) }).toBe("true");
    await page.locator(".btn-primary").click();
    await page.mouse.move(2, 2);
    await expect.poll(() => page.locator(".contents-row").count(), { timeout: scaled(20_000) }).toBe(first.children.length);
    await waitSettled(page);
    /** Answers the polls from now on with `tree`, and waits until the page has drawn one such answer. */
    const next = async (tree: TreeSnapshot) => {
      polls.tree = tree;
      const from = polls.served;
      // The second answer since: the first may have left before the change.
      await expect.poll(() => polls.served, { timeout: scaled(10_000) }).toBeGreaterThan(from + 1);
      await waitSettled(page);
    };
    /** Answers the next poll with `tree` as the scan's last, and waits until the page has drawn it. */
    const last = async (tree: TreeSnapshot) => {
      polls.tree = tree;
      polls.completed = true;
      await expect.poll(() => polls.finished, { timeout: scaled(10_000) }).toBeGreaterThan(0);
      await waitSettled(page);
    };
    return { ...opened, next, last, polls };
  }

  const notice = (page: Page, locale = "en") => page.getByRole("dialog", { name: text(locale, "app.lookAlikeTitle") });
  // The path as the page writes it inside a sentence: isolated left to right.
  const noticeSays = (key: string) => text("en", key).replace("{{path}}", `\u2066/home/user/${P}\u2069`);
  const close = async (page: Page) => {
    await notice(page).getByRole("button", { name: text("en", "unreadable.close") }).click();
    await notice(page).waitFor({ state: "detached" });
  };
  const crumbs = (page: Page) => page.getByRole("navigation").getByRole("button").allTextContents();
  const saysDeleted = async (page: Page) => /probably deleted/.test((await page.locator("body").textContent()) ?? "");

  it.each([
    { next: "B grows to 4 GiB and is listed first", first: homeWith(A(), B()), then: homeWith(A(), B(4 * GiB)), back: null },
    {
      next: "B appears for the first time",
      first: homeWith(A()),
      then: homeWith(A(), B()),
      back: [`${P} 3 GB`, `${P} 1 GB`, "Docs 400 MB", "notes.txt 90 MB"],
    },
    { next: "B is no longer listed", first: homeWith(A(), B()), then: homeWith(A()), back: [`${P} 3 GB`, "Docs 400 MB", "notes.txt 90 MB"] },
  ])("A open, $next: A stays open, or the view goes back to the home and says why", async ({ next: what, first, then, back }) => {
    const { page, errors, next } = await openAnswered(first);
    await twinRow(page, 0).click();
    await expect.poll(() => rows(page)).toEqual(["a.raw 3 GB"]);
    await twinRow(page, 0).focus();
    await next(then);
    expect(await saysDeleted(page)).toBe(false);
    if (back === null) {
      expect(await notice(page).count()).toBe(0);
      expect(await header(page)).toBe(`${P} 3 GB`);
      expect(await rows(page)).toEqual(["a.raw 3 GB"]);
      expect(await crumbs(page)).toEqual(["/home/user", P]);
      // Focus stays on A's own row, not on another item's.
      expect(await page.evaluate(() => document.activeElement?.textContent ?? "")).toContain("a.raw");
    } else {
      await expect.poll(() => notice(page).textContent()).toContain(noticeSays("app.lookAlikeBack"));
      await rig.screenshot(page, `went-back-${what.replaceAll(" ", "-")}`);
      await close(page);
      expect(await crumbs(page)).toEqual(["/home/user"]);
      expect(await rows(page)).toEqual(back);
      expect(await saysDeleted(page)).toBe(false);
    }
    expect(errors).toEqual([]);
  });

  it("a lone item is marked, then its look-alike appears: the mark comes off with a notice, and the bar says so", async () => {
    // The mock's own tree holds A alone, so that the trash lets it be marked.
    rig.mock.setScenario({ ...basicScenario(), tree: homeNode(A()) });
    const { page, errors, next } = await openAnswered(homeWith(A()));
    const bar = page.getByRole("region", { name: "Marked for deletion" });
    await mark(page, `/home/user/${P}`);
    await mark(page, "/home/user/Docs");
    await expect.poll(() => bar.textContent()).toContain("2 items marked for deletion");
    expect(await bar.textContent()).toContain("3.39 GB in total");
    await next(homeWith(A(), B()));
    await expect.poll(() => notice(page).textContent()).toContain(noticeSays("app.lookAlikeUnmarked"));
    await rig.screenshot(page, "unmarked");
    await close(page);
    expect(await bar.textContent()).toContain("1 item marked for deletion");
    expect(await bar.textContent()).toContain("400 MB in total");
    expect(errors).toEqual([]);
  });

  it("a mark picked from a menu opened before the look-alike came in the scan's last poll is refused with the notice", async () => {
    rig.mock.setScenario({ ...basicScenario(), tree: homeNode(A()) });
    const { page, errors, last, polls } = await openAnswered(homeWith(A()));
    const menu = await openMenu(page, `/home/user/${P}`);
    await last(homeWith(A(), B()));
    await expect.poll(() => rows(page)).toEqual(homeRows);
    const served = polls.served;
    await pickFirst(page, menu);
    await expect.poll(() => notice(page).textContent()).toContain(noticeSays("app.lookAlikeUnmarked"));
    await close(page);
    expect(await page.getByRole("region", { name: "Marked for deletion" }).count()).toBe(0);
    // No poll came after the last to take the mark off.
    expect(polls.served).toBe(served);
    expect(errors).toEqual([]);
  });

  it("the notice is described by its text, announces alone what a later poll adds, and keeps the keys", async () => {
    const M = "Music\uFFFD";
    const Mu = () => dir(M, [file("m.flac", 200 * MiB)]);
    rig.mock.setScenario({ ...basicScenario(), tree: homeNode(A(), Mu()) });
    const { page, errors, next } = await openAnswered(homeWith(A(), Mu()));
    await mark(page, `/home/user/${M}`);
    await twinRow(page, 0).click();
    await expect.poll(() => rows(page)).toEqual(["a.raw 3 GB"]);
    await next(homeWith(A(), B(), Mu()));
    await notice(page).waitFor();
    const back = noticeSays("app.lookAlikeBack");
    const rename = text("en", "hidden.renameOne");
    const musicOff = text("en", "app.lookAlikeUnmarked").replace("{{path}}", `\u2066/home/user/${M}\u2069`);
    // What a screen reader reads: Chromium's own accessibility tree.
    const heard = async () => {
      const [dialog] = axFindAll(await accessibilityTree(page), (n) => n.role === "dialog");
      const live = axFindAll(dialog, (n) => n.props.live === "polite");
      return { name: dialog.name, description: dialog.description, live: live.map(axText) };
    };
    expect(await heard()).toEqual({ name: text("en", "app.lookAlikeTitle"), description: `${back} ${rename}`, live: [""] });
    const focused = () => page.evaluate(() => (document.activeElement?.closest("[role=dialog]") ? document.activeElement.textContent : null));
    expect(await focused()).toBe(text("en", "unreadable.close"));

    await next(homeWith(A(), B(), Mu(), Mu()));
    await expect.poll(async () => (await heard()).live).toEqual([musicOff]);
    expect((await heard()).description).toBe(`${back} ${musicOff} ${rename}`);
    expect(await focused()).toBe(text("en", "unreadable.close"));
    for (const key of ["Tab", "Shift+Tab", "Tab"]) {
      await page.keyboard.press(key);
      expect(await focused(), key).toBe(text("en", "unreadable.close"));
    }
    await page.keyboard.press("Escape");
    await notice(page).waitFor({ state: "detached" });
    expect(errors).toEqual([]);
  });

  it.each(LOOKS)("six long names taken off at once scroll in the notice, Close in view ($look)", async ({ look, options }) => {
    const narrow = look === "narrow";
    const names = ["Holiday", "Wedding", "Birthday", "Garden", "Concert", "Graduation"].map(
      (what) => `${what} photographs and videos from the family archive, sorted by year and place\uFFFD`,
    );
    const folders = () => names.map((name, i) => dir(name, [file("clip.mp4", (6 - i) * 100 * MiB)]));
    const withFolders = (...more: MockNode[]) => dir("home", [...more, dir("Docs", [file("report.pdf", 40 * MiB)])]);
    rig.mock.setScenario({ ...basicScenario(), tree: withFolders(...folders()) });
    const { page, errors, next } = await openAnswered(snapshot(withFolders(...folders()), "/home/user"), options);
    for (const name of names) await mark(page, `/home/user/${name}`);
    await next(snapshot(withFolders(...folders(), ...folders()), "/home/user"));
    const locale = (options as OpenOptions).locale ?? "en";
    await notice(page, locale).waitFor();
    await waitSettled(page);
    await rig.screenshot(page, `six-marks-off-${look}`);
    // Where the text scrolls: the nearest box round the paragraphs that scrolls, inside the dialog.
    const geometry = () =>
      page.evaluate(() => {
        const dialog = document.querySelector<HTMLElement>("[role=dialog]")!;
        const paragraphs = [...dialog.querySelectorAll("p")];
        let text: HTMLElement = dialog;
        for (let e = paragraphs[0].parentElement; e && dialog.contains(e); e = e.parentElement) {
          text = e;
          if (/auto|scroll/.test(getComputedStyle(e).overflowY)) break;
        }
        const close = dialog.querySelector<HTMLElement>(".btn-primary")!;
        const box = close.getBoundingClientRect();
        const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        return {
          panel: dialog.getBoundingClientRect().toJSON() as DOMRect,
          text: text.getBoundingClientRect().toJSON() as DOMRect,
          close: box.toJSON() as DOMRect,
          closeHit: hit !== null && close.contains(hit),
          overflows: text.scrollHeight > text.clientHeight + 1,
          lastBottom: paragraphs.at(-1)!.getBoundingClientRect().bottom,
          count: paragraphs.length,
          window: { width: innerWidth, height: innerHeight },
        };
      });
    const at = await geometry();
    expect(at.count).toBe(7);
    // Close is drawn whole inside the window and the panel, on top, below the text.
    expect(at.close.top).toBeGreaterThanOrEqual(0);
    expect(at.close.bottom).toBeLessThanOrEqual(at.window.height);
    expect(at.close.bottom).toBeLessThanOrEqual(at.panel.bottom);
    expect(at.panel.top).toBeGreaterThanOrEqual(0);
    expect(at.panel.bottom).toBeLessThanOrEqual(at.window.height);
    expect(at.closeHit).toBe(true);
    expect(at.text.bottom).toBeLessThanOrEqual(at.close.top);
    if (narrow) expect(at.overflows).toBe(true);
    if (at.overflows) {
      // The text scrolls in its box until its last paragraph shows; Close stays where it was.
      await page.locator("[role=dialog] p").last().scrollIntoViewIfNeeded();
      const scrolled = await geometry();
      expect(scrolled.lastBottom).toBeLessThanOrEqual(scrolled.text.bottom + 1);
      expect(scrolled.lastBottom).toBeGreaterThan(scrolled.text.top);
      expect(scrolled.close).toEqual(at.close);
      await rig.screenshot(page, `six-marks-off-${look}-scrolled`);
    }
    // Focus starts on Close and keys stay inside: the text box takes Tab only while it scrolls.
    const focused = () =>
      page.evaluate(() => {
        const a = document.activeElement;
        return a?.closest("[role=dialog]") ? (a.matches(".btn-primary") ? "close" : a.matches("[aria-describedby] [role=region]") ? "text" : "other") : "outside";
      });
    expect(await focused()).toBe("close");
    const stops = at.overflows ? ["text", "close", "text"] : ["close", "close", "close"];
    for (const [i, key] of ["Tab", "Tab", "Shift+Tab"].entries()) {
      await page.keyboard.press(key);
      expect(await focused(), key).toBe(stops[i]);
    }
    await rig.screenshot(page, `six-marks-off-${look}-keys`);
    await page.keyboard.press("Escape");
    await notice(page, locale).waitFor({ state: "detached" });
    expect(errors).toEqual([]);
  });

  it.each(LOOKS)("shows the notice of the view gone back ($look)", async ({ look, options }) => {
    const { page, errors, next } = await openAnswered(homeWith(A()), options);
    await twinRow(page, 0).click();
    await expect.poll(() => page.locator(".contents-row").count()).toBe(1);
    await next(homeWith(A(), B()));
    await notice(page, (options as OpenOptions).locale ?? "en").waitFor();
    await waitSettled(page);
    await rig.screenshot(page, `notice-${look}`);
    expect(errors).toEqual([]);
  });
});
