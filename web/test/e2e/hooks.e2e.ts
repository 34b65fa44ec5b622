import { readdirSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { startMockServer, type MockServer } from "../mock/server";
import { buildPage } from "./buildPage";
import { outRoot } from "./paths";
import { launchChromium, newContext } from "./rig";
import type { Browser } from "playwright-core";

// The shipped build must not honour the window hooks a test script sets.
const shippedDir = resolve(outRoot, "shipped-page");
const HOOKS = ["__QUILLMERE_E2E_MENU__", "__QUILLMERE_E2E_PICK_FOLDER__", "__QUILLMERE_E2E_DRAW_FAILS__", "__QUILLMERE_E2E_ANALYTICS__"];

let browser: Browser;
const mocks: Record<string, MockServer> = {};

beforeAll(async () => {
  await buildPage(shippedDir, "production");
  mocks.e2e = await startMockServer({ port: 0, dist: inject("pageDir") });
  mocks.production = await startMockServer({ port: 0, dist: shippedDir });
  browser = await launchChromium();
});
afterAll(async () => {
  await browser?.close();
  await Promise.all(Object.values(mocks).map((m) => m.close()));
});

describe("window test hooks", () => {
  it.each([
    ["e2e", true],
    ["production", false],
  ])("in the %s build are honoured: %s", async (build, honoured) => {
    const context = await newContext(browser);
    try {
      await context.addInitScript(() => {
        window.__QUILLMERE_E2E_PICK_FOLDER__ = () => "/picked/by/test";
        window.__QUILLMERE_E2E_MENU__ = () => {};
      });
      const page = await context.newPage();
      await page.goto(`${mocks[build].url}/test/e2e/pages/facade.html`);
      await page.waitForSelector("body[data-ready]", { state: "attached" });
      const seen = await page.evaluate(async () => ({
        enabled: window.__rig!.testHooksEnabled,
        menu: window.__rig!.hasMenuHook(),
        picked: await window.__rig!.pickFolder("/"),
      }));
      expect(seen).toEqual({ enabled: honoured, menu: honoured, picked: honoured ? "/picked/by/test" : null });
    } finally {
      await context.close();
    }
  });

  it("leave no trace in the shipped build's scripts", () => {
    // The rig's probe page imports the hook readers too: with the mode fixed
    // at build time, their window lookups are dropped from every chunk.
    const assets = resolve(shippedDir, "assets");
    const scripts = readdirSync(assets).filter((f) => f.endsWith(".js"));
    expect(scripts.length).toBeGreaterThan(0);
    for (const f of scripts) {
      const code = readFileSync(resolve(assets, f), "utf8");
      for (const hook of HOOKS) expect(code, `${f} mentions ${hook}`).not.toContain(hook);
    }
  });
});
