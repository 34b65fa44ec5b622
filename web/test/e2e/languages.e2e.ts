// The page in Russian and Arabic against the mock: the results screen, the
// trash dialogs and the settings screen show no raw keys and no English left
// over, Arabic runs right to left; screenshots in several languages.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { basicScenario } from "../mock/scenario";
import type { MockNode } from "../mock/tree";
import type { OpenOptions } from "./rig";
import { openScannedHome, useRig } from "./rig";
import { catalogue, flatten } from "./texts";

const rig = useRig(() => ({ ...basicScenario(), pollsToComplete: 1 }));

/** English texts (as patterns) that the language gives otherwise: seeing one means a text was left untranslated. */
function leftoverEnglish(locale: string): { plain: string[]; patterns: string[] } {
  const en = flatten(catalogue("en"));
  const own = flatten(catalogue(locale));
  const plain: string[] = [];
  const patterns: string[] = [];
  for (const [key, english] of en) {
    const base = key.replace(/_(zero|one|two|few|many|other)$/, "");
    const mine = own.get(key) ?? own.get(`${base}_other`);
    if (mine === undefined || mine === english) continue;
    const parts = english.split(/\{\{[^}]+\}\}/);
    if (parts.length === 1) plain.push(english);
    // Only patterns with enough fixed words to mean something.
    else if (parts.join("").replace(/[^A-Za-z]/g, "").length >= 4) {
      patterns.push(`^${parts.map((p) => p.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")).join(".*")}$`);
    }
  }
  return { plain, patterns };
}

const itemNames = (node: MockNode): string[] => [node.name, ...node.children.flatMap(itemNames)];
/** Names of the scanned items: the user's own, shown as they are in every language. */
const names = itemNames(basicScenario().tree);
const groups = Object.keys(catalogue("en"));

/** Visible texts on the page that are raw keys or English left over. */
async function untranslated(page: Page, locale: string): Promise<string[]> {
  const { plain, patterns } = leftoverEnglish(locale);
  return page.evaluate(
    ({ plain, patterns, names, groups }) => {
      const english = new Set(plain.filter((t) => !names.includes(t)));
      const regexps = patterns.map((p) => new RegExp(p));
      // A key as i18next shows it when it has no text: "group.name…".
      const keyShape = /^[a-z]+\.[a-zA-Z.]+$/;
      const isKey = (t: string) => keyShape.test(t) && groups.includes(t.slice(0, t.indexOf(".")));
      const found: string[] = [];
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        const text = n.textContent?.trim() ?? "";
        const el = n.parentElement;
        if (!text || !el) continue;
        // Names and paths of scanned items are the user's, in any language.
        if (el.closest("bdi, [data-path], option, script, style")) continue;
        const box = el.getBoundingClientRect();
        const style = getComputedStyle(el);
        if (box.width === 0 || box.height === 0 || style.visibility === "hidden" || style.display === "none") continue;
        if (isKey(text)) found.push(`raw key: ${text}`);
        else if (english.has(text) || regexps.some((r) => r.test(text))) found.push(`English: ${text}`);
      }
      // Names read out to assistive technology too.
      for (const el of document.querySelectorAll("[aria-label], [title], [placeholder]")) {
        for (const attr of ["aria-label", "title", "placeholder"]) {
          const text = el.getAttribute(attr)?.trim();
          if (!text || el.closest("[data-path], bdi")) continue;
          if (isKey(text)) found.push(`raw key in ${attr}: ${text}`);
          else if (english.has(text)) found.push(`English in ${attr}: ${text}`);
        }
      }
      return found;
    },
    { plain, patterns, names, groups },
  );
}

async function openScanned(options: OpenOptions) {
  const opened = await openScannedHome(rig, options);
  await opened.page.waitForFunction(() => document.querySelectorAll("path.arc").length > 3);
  return opened;
}

const direction = (page: Page) => page.evaluate(() => document.documentElement.dir);

describe("the leftover check", () => {
  it("finds the English of an English page against the Russian catalogue", async () => {
    const { page } = await rig.open({ path: "/?settings", locale: "en-US", viewport: { width: 490, height: 760 } });
    await page.locator("main.settings-window").waitFor();
    const found = await untranslated(page, "ru");
    expect(found).toContain(`English: ${flatten(catalogue("en")).get("settings.theme")}`);
  });
});

describe.each(["ru", "ar"])("the page in %s", (locale) => {
  const dir = locale === "ar" ? "rtl" : "ltr";

  it("results screen and trash dialogs: no raw keys, no English", async () => {
    const { page, errors } = await openScanned({ locale });
    expect(await direction(page)).toBe(dir);
    expect(await untranslated(page, locale)).toEqual([]);
    await rig.screenshot(page, `lang-results-${locale}`);

    for (const path of ["/home/user/Downloads", "/home/user/.cache"]) {
      const before = await page.evaluate(() => window.__menus!.length);
      await page.locator(`.contents-row[data-path="${path}"]`).click({ button: "right" });
      await page.waitForFunction((n) => window.__menus!.length > n, before);
      await page.evaluate(() => window.__menus![window.__menus!.length - 1].entries[0].action());
    }
    await page.locator(".trash-bar-toggle").click();
    await expect.poll(() => page.locator(".marked-row").count()).toBe(2);
    expect(await untranslated(page, locale)).toEqual([]);

    await page.locator(".trash-bar .btn-danger").click();
    const confirm = page.getByRole("dialog");
    await confirm.waitFor();
    expect(await untranslated(page, locale)).toEqual([]);
    await confirm.locator(".btn-danger").click();
    // The result replaces the confirmation.
    await page.locator("#trash-result-title").waitFor();
    expect(await untranslated(page, locale)).toEqual([]);
    expect(errors).toEqual([]);
  });

  it("settings screen: no raw keys, no English", async () => {
    const { page, errors } = await rig.open({ path: "/?settings", locale, viewport: { width: 490, height: 760 } });
    await page.locator("main.settings-window").waitFor();
    expect(await direction(page)).toBe(dir);
    expect(await untranslated(page, locale)).toEqual([]);
    await rig.screenshot(page, `lang-settings-${locale}`);
    expect(errors).toEqual([]);
  });
});

// Russian and Arabic are shot above, on the way through their checks.
describe.each(["de", "ja"])("screenshots in %s", (locale) => {
  it("results and settings screens", async () => {
    const { page, errors } = await openScanned({ locale });
    expect(await direction(page)).toBe("ltr");
    await rig.screenshot(page, `lang-results-${locale}`);
    const settings = await rig.open({ path: "/?settings", locale, viewport: { width: 490, height: 760 } });
    await settings.page.locator("main.settings-window").waitFor();
    await rig.screenshot(settings.page, `lang-settings-${locale}`);
    expect([...errors, ...settings.errors]).toEqual([]);
  });
});
