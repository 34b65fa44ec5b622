// Steps through an item's menu as the browser tests record it
// (pickHomeRecordMenus): by class and by the entries' order and flags, so
// that the same steps serve every language.
import type { Page } from "playwright-core";

/** Opens a contents row's item menu with a right click; answers its place among the recorded menus once the page has built it. */
export async function openMenu(page: Page, path: string): Promise<number> {
  const before = await page.evaluate(() => window.__menus!.length);
  await page.locator(`.contents-row[data-path="${path}"]`).click({ button: "right" });
  await page.waitForFunction((n) => window.__menus!.length > n, before);
  return before;
}

/** Picks the first entry (mark, unmark) of the menu recorded at `at`, however long ago it was opened. */
export async function pickFirst(page: Page, at: number): Promise<void> {
  await page.evaluate((n) => window.__menus![n].entries[0].action(), at);
}

/** Marks an item through its menu's first entry. */
export async function mark(page: Page, path: string): Promise<void> {
  await pickFirst(page, await openMenu(page, path));
}

/** Asks "What is this?" about an item through its menu, as the row's ? key or button would. */
export async function explain(page: Page, path: string): Promise<void> {
  await openMenu(page, path);
  await page.evaluate(() => (window.__menus!.at(-1)!.entries as Array<{ ai?: boolean; action: () => void }>).find((e) => e.ai)!.action());
}
