import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { useRig, waitSettled } from "./rig";

const rig = useRig();

const probe = (query: string) => `/test/e2e/pages/updateCard.html?${query}`;

async function openCard(query: string, options: Parameters<typeof rig.open>[0] = {}) {
  const opened = await rig.open({ path: probe(query), ...options });
  await opened.page.locator(".update-card").waitFor();
  return opened;
}

const box = (page: Page, selector: string) =>
  page.locator(selector).evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, right: window.innerWidth - r.right, width: r.width };
  });
const style = (page: Page, selector: string, property: string) =>
  page.locator(selector).first().evaluate((el, p) => getComputedStyle(el).getPropertyValue(p), property);

describe("update card look", () => {
  it.each([
    ["checking", "light"],
    ["upToDate", "dark"],
    ["failed", "light"],
    ["available", "light"],
    ["available", "dark"],
    ["manual", "dark"],
    ["downloading&percent=42", "light"],
    ["downloading", "dark"],
    ["ready", "light"],
    ["ready", "dark"],
  ] as const)("%s in %s sits in the top end corner above the other layers", async (kind, scheme) => {
    const { page, errors } = await openCard(`kind=${kind}`, { colorScheme: scheme, viewport: { width: 900, height: 420 } });
    const card = await box(page, ".update-card");
    expect(card).toMatchObject({ top: 16, right: 16, width: 300 });
    expect(await style(page, ".update-card", "z-index")).toBe("380");
    expect(await style(page, ".update-card", "position")).toBe("fixed");
    await rig.screenshot(page, `update-card-${kind.replace(/[&=]/g, "-")}-${scheme}`);
    expect(errors).toEqual([]);
  });

  it("a narrow window keeps 16 px on each side, and long words break", async () => {
    const { page } = await openCard("kind=manual&version=1.2.0-averyveryverylongprereleasenamewithoutanybreaks", {
      viewport: { width: 280, height: 400 },
    });
    const card = await box(page, ".update-card");
    expect(card.left).toBe(16);
    expect(card.right).toBe(16);
    const overflow = await page.locator(".update-card").evaluate((el) => el.scrollWidth - el.clientWidth);
    expect(overflow).toBe(0);
    await rig.screenshot(page, "update-card-narrow");
  });

  it("sits in the top left corner of a right-to-left page", async () => {
    const { page } = await openCard("kind=available", { locale: "ar", viewport: { width: 900, height: 420 } });
    expect(await page.evaluate(() => document.documentElement.dir)).toBe("rtl");
    const card = await box(page, ".update-card");
    expect(card.left).toBe(16);
    await rig.screenshot(page, "update-card-available-rtl");
  });

  it.each([
    ["a known size", "percent=42", "42", "42%", 0.42],
    ["an unknown size", "", null, null, 0],
  ] as const)("the download bar for %s", async (_, query, valueNow, text, share) => {
    const { page } = await openCard(`kind=downloading&${query}`);
    const bar = page.getByRole("progressbar", { name: "Download progress" });
    expect(await bar.getAttribute("aria-valuenow")).toBe(valueNow);
    expect(await page.locator(".update-card-percent").count()).toBe(text === null ? 0 : 1);
    if (text !== null) expect(await page.locator(".update-card-percent").textContent()).toBe(text);
    // Let the width transition finish before measuring the fill.
    await waitSettled(page);
    const [track, fill] = await Promise.all([
      page.locator(".update-card-track").evaluate((el) => el.getBoundingClientRect().width),
      page.locator(".update-card-fill").evaluate((el) => el.getBoundingClientRect().width),
    ]);
    expect(fill).toBeCloseTo(track * share, 0);
  });

  it("the checking spinner turns, and stands still under reduced motion", async () => {
    const moving = await openCard("kind=checking");
    expect(await style(moving.page, ".update-card-spinner", "animation-name")).toBe("spin");
    const calm = await rig.open({ path: probe("kind=checking") });
    await calm.page.emulateMedia({ reducedMotion: "reduce" });
    expect(await style(calm.page, ".update-card-spinner", "animation-name")).toBe("none");
  });
});
