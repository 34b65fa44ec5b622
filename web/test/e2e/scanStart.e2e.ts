// From the start screen to a finished scan, against the mock back end.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { TreeStateJson } from "../../src/api/types";
import { basicScenario } from "../mock/scenario";
import { dir, file, snapshot } from "../mock/tree";
import { useRig } from "./rig";

const rig = useRig(() => ({ ...basicScenario(), pollsToComplete: 2 }));

/** Arrival times (ms) of each tree_get, sampled until none has come for `quietMs`. */
async function treeGetArrivals(quietMs: number, limitMs = 40_000): Promise<number[]> {
  const start = Date.now();
  const times: number[] = [];
  let last = start;
  while (Date.now() - last < quietMs && Date.now() - start < limitMs) {
    const seen = rig.mock.requests("tree_get").length;
    while (times.length < seen) {
      last = Date.now();
      times.push(last);
    }
    await new Promise((r) => setTimeout(r, 20));
  }
  return times;
}

const gaps = (times: number[]) => times.slice(1).map((t, i) => t - times[i]);

async function pickAndScan(page: Page) {
  await page.getByRole("button", { name: /Another folder/ }).click();
  await expect.poll(() => page.getByRole("button", { name: /\/home\/user/ }).getAttribute("aria-pressed"), { timeout: 10_000 }).toBe("true");
  await page.getByRole("button", { name: "Scan", exact: true }).click();
}

const pickHome = () => {
  window.__QUILLMERE_E2E_PICK_FOLDER__ = () => "/home/user";
};

describe("starting a scan", () => {
  it("scans the picked folder and polls until complete with storage in, backing off for a slow answer", async () => {
    // The first answer takes 1.5 s: the next poll waits twice that.
    const building: TreeStateJson = {
      completed: false,
      error: null,
      error_reason: null,
      error_os_code: null,
      tree: snapshot(dir("user", [file("a.bin", 200 * 2 ** 20)]), "/home/user"),
      scan_measurements: null,
      drive_kind: null,
      storage: null,
      storage_pending: true,
    };
    rig.mock.script("tree_get", { json: building, delayMs: 1500 });
    const { page, errors } = await rig.open({ init: pickHome });
    await expect.poll(() => page.getByRole("button", { name: /backup/ }).count(), { timeout: 10_000 }).toBe(1);
    await rig.screenshot(page, "start-screen");

    await pickAndScan(page);
    const arrivals = await treeGetArrivals(6000);

    expect(rig.mock.requests("tree_initialize").map((r) => r.body)).toEqual(["/home/user"]);
    // The slow answer, two still building, one complete with the storage
    // probe still running, one complete with storage: then the poll ends.
    expect(arrivals).toHaveLength(5);
    const [afterSlow, ...afterFast] = gaps(arrivals);
    expect(afterSlow).toBeGreaterThanOrEqual(1500 + 3000 - 50);
    // Under three times the answer's time: twice it, with room for a slow machine.
    expect(afterSlow).toBeLessThan(1500 + 3 * 1500);
    for (const gap of afterFast) {
      expect(gap).toBeGreaterThanOrEqual(1000 - 50);
      expect(gap).toBeLessThan(1900);
    }
    await expect.poll(() => page.getByRole("heading", { name: "What's using your disk?" }).count(), { timeout: 10_000 }).toBe(0);
    expect(errors).toEqual([]);
  }, 60_000);

  it("keeps the start screen with the translated refusal when the start is refused", async () => {
    rig.mock.script("tree_initialize", { status: 500, text: "wait until the scan finishes" });
    const { page } = await rig.open({ init: pickHome });
    await pickAndScan(page);
    // Browser mode rejects with an error object, so the text is matched as the shell sends it.
    await expect.poll(() => page.getByRole("alert").textContent(), { timeout: 10_000 }).toContain("Wait until the scan finishes.");
    expect(rig.mock.requests("tree_get")).toHaveLength(0);
    await rig.screenshot(page, "start-refused");
  });

  it("offers the whole disk when the volumes cannot be listed", async () => {
    rig.mock.script("volumes_list", { status: 500, text: "no mount table", times: Infinity });
    const { page } = await rig.open();
    const whole = page.getByRole("button", { name: /Whole disk/ });
    await expect.poll(() => whole.count(), { timeout: 10_000 }).toBe(1);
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
    await expect.poll(() => page.locator(".target-option").count(), { timeout: 10_000 }).toBe(3);
    await page.locator(".target-option").last().click();
    await expect.poll(() => page.locator(".target-option-selected").count(), { timeout: 10_000 }).toBe(1);
    await rig.screenshot(page, name);
    expect(errors).toEqual([]);
  });
});
