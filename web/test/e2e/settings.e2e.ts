import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { useRig } from "./rig";

const rig = useRig();

async function settingsShown(page: Page) {
  // By class: the region's name is in the page's language.
  await page.locator("main.settings-window").waitFor();
}

const theme = (page: Page) => page.evaluate(() => document.documentElement.dataset.theme);
const token = (page: Page, name: string) =>
  page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);
/** A colour token as the browser computes it for text ("rgb(...)"). */
const tokenColour = (page: Page, name: string) =>
  page.evaluate((n) => {
    const probe = document.createElement("span");
    probe.style.color = `var(${n})`;
    document.body.append(probe);
    const colour = getComputedStyle(probe).color;
    probe.remove();
    return colour;
  }, name);

describe("settings page", () => {
  it.each([
    ["light", { width: 490, height: 760 }, "en-US"],
    ["dark", { width: 490, height: 760 }, "en-US"],
    ["light", { width: 380, height: 700 }, "en-US"],
    ["dark", { width: 490, height: 760 }, "ar"],
  ] as const)("/?settings renders the settings screen (%s, %j, %s)", async (scheme, viewport, locale) => {
    const { page, errors } = await rig.open({ path: "/?settings", colorScheme: scheme, viewport, locale });
    await settingsShown(page);
    expect(await theme(page)).toBe(scheme);
    // Only this window's screen: nothing of the main window.
    expect(await page.locator(".main-window").count()).toBe(0);
    const rows = await page.locator(".settings-action .settings-label").allTextContents();
    expect(rows).toHaveLength(4); // share, support, terms, privacy: the mock is not sandboxed
    expect(await page.locator("#settings-language option").count()).toBe(14);
    const pressed = await page.locator(".settings-theme button[aria-pressed=true]").count();
    expect(pressed).toBe(1);
    if (viewport.width <= 390) {
      // A narrow window stacks each preference's label above its control.
      const label = await page.locator(".settings-pref .settings-label").first().boundingBox();
      const list = await page.locator("#settings-language").boundingBox();
      expect(list!.y).toBeGreaterThanOrEqual(label!.y + label!.height);
    }
    await rig.screenshot(page, `settings-${scheme}-${viewport.width}-${locale}`);
    expect(errors).toEqual([]);
  });

  it("a theme chosen in the settings page turns the main page too (two pages, one storage)", async () => {
    const { page: main, errors } = await rig.open({ path: "/", colorScheme: "light" });
    await main.getByRole("heading", { name: "What's using your disk?" }).waitFor();
    const settings = await main.context().newPage();
    await settings.goto(`${rig.mock.url}/?settings`);
    await settingsShown(settings);
    expect(await theme(main)).toBe("light");

    await settings.getByRole("button", { name: "Dark" }).click();
    await main.waitForFunction(() => document.documentElement.dataset.theme === "dark");
    expect(await theme(settings)).toBe("dark");
    expect(await settings.getByRole("button", { name: "Dark" }).getAttribute("aria-pressed")).toBe("true");
    expect(await main.evaluate(() => localStorage.getItem("quillmere.theme"))).toBe("dark");
    await rig.screenshot(main, "settings-turned-main-dark");

    await settings.getByRole("button", { name: "Light" }).click();
    await main.waitForFunction(() => document.documentElement.dataset.theme === "light");
    expect(errors).toEqual([]);
  });

  it("a language chosen in the settings page reaches the main page", async () => {
    const { page: main, errors } = await rig.open({ path: "/" });
    await main.getByRole("heading", { name: "What's using your disk?" }).waitFor();
    const settings = await main.context().newPage();
    await settings.goto(`${rig.mock.url}/?settings`);
    await settingsShown(settings);

    await settings.locator("#settings-language").selectOption("de");
    await settings.waitForFunction(() => document.documentElement.lang === "de");
    expect(await settings.locator("#settings-language").isEnabled()).toBe(true);
    expect(await settings.locator("#settings-language").inputValue()).toBe("de");
    await main.waitForFunction(() => document.documentElement.lang === "de");
    expect(await main.evaluate(() => localStorage.getItem("i18nextLng"))).toBe("de");
    expect(errors).toEqual([]);
  });

  it("Ctrl+comma opens the settings as a browser window, and Escape closes it", async () => {
    const { page: main } = await rig.open({ path: "/" });
    await main.getByRole("heading", { name: "What's using your disk?" }).waitFor();
    const [popup] = await Promise.all([main.waitForEvent("popup"), main.keyboard.press("Control+Comma")]);
    await settingsShown(popup);
    expect(new URL(popup.url()).search).toBe("?settings");
    const closed = popup.waitForEvent("close");
    // The page is gone before the key's press reports back.
    await popup.keyboard.press("Escape").catch(() => {});
    await closed;
    expect(popup.isClosed()).toBe(true);
  });

  it.each([
    ["copied", true, "Link copied", "--ink-muted"],
    ["not copied", false, "Couldn't copy the link. Please try again.", "--danger"],
  ] as const)("share: %s, its message in the right colour", async (_, succeeds, text, colour) => {
    const { page } = await rig.open({ path: "/?settings" });
    await settingsShown(page);
    await page.evaluate((ok) => {
      Object.defineProperty(navigator, "clipboard", {
        configurable: true,
        value: { writeText: () => (ok ? Promise.resolve() : Promise.reject(new Error("refused"))) },
      });
    }, succeeds);
    await page.getByRole("button", { name: "Share app" }).click();
    const status = page.getByRole("status");
    await status.waitFor();
    expect(await status.textContent()).toBe(text);
    expect(await status.evaluate((el) => getComputedStyle(el).color)).toBe(await tokenColour(page, colour));
    expect(await token(page, colour)).not.toBe("");
  });
});
