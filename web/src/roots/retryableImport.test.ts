import { describe, expect, it } from "vitest";
import { retryAddress, retryableImport } from "./retryableImport";
import { isLoadFailure } from "./ScreenBoundary";

describe("a script that did not arrive", () => {
  it.each([
    ["Chromium", new TypeError("Failed to fetch dynamically imported module: http://h/assets/a-1.js"), "http://h/assets/a-1.js?retry=2", true],
    ["Firefox", new TypeError("error loading dynamically imported module: quillmere://localhost/assets/a-1.js"), "quillmere://localhost/assets/a-1.js?retry=2", true],
    ["a try asked for again", new TypeError("Failed to fetch dynamically imported module: http://h/assets/a-1.js?retry=1"), "http://h/assets/a-1.js?retry=2", true],
    ["WebKit, which names no address", new TypeError("Importing a module script failed."), null, true],
    ["a style sheet", new Error("Unable to preload CSS for http://h/assets/a-1.css"), null, true],
    ["a fault while drawing", new TypeError("x is not a function"), null, false],
  ])("%s: asked again at %s, a load failure: %s", (_, error, address, loading) => {
    expect(retryAddress(error, 2)).toBe(address);
    expect(isLoadFailure(error)).toBe(loading);
  });

  it("keeps a module that arrived, and runs the first import again after a failure that names no address", async () => {
    let calls = 0;
    const script = retryableImport(() => (++calls === 1 ? Promise.reject(new TypeError("Importing a module script failed.")) : Promise.resolve("module")));
    await expect(script.load()).rejects.toThrow("Importing");
    // The same failed promise until asked again.
    await expect(script.load()).rejects.toThrow("Importing");
    expect(calls).toBe(1);
    script.retry();
    expect(script.attempt).toBe(1);
    await expect(script.load()).resolves.toBe("module");
    script.retry();
    expect(script.attempt).toBe(1);
    expect(calls).toBe(2);
  });
});
