// Two folders of the home whose names read alike (names that are not UTF-8
// read with U+FFFD): each row opens its own folder, Back lists the home as
// it was, and hiding either is refused with the reason, so the list, the
// chart and the total keep agreeing.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { basicScenario } from "../mock/scenario";
import { dir, file } from "../mock/tree";
import type { OpenOptions } from "./rig";
import { openScannedHome, useRig, waitSettled } from "./rig";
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

  it.each([
    { look: "light", options: {} },
    { look: "dark", options: { colorScheme: "dark" as const } },
    { look: "narrow", options: { viewport: { width: 640, height: 400 } } },
    { look: "arabic", options: { locale: "ar" } },
  ])("shows the twin rows and the refusal ($look)", async ({ look, options }) => {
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
