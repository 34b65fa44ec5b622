import { afterEach, describe, expect, it, vi } from "vitest";
import { defaultMockBaseUrl } from "./MockBackendApi";
import { menuHook, notifyPermissionHook, pickFolderHook } from "./testHooks";

afterEach(() => {
  vi.unstubAllEnvs();
  delete window.__QUILLMERE_E2E_MENU__;
  delete window.__QUILLMERE_E2E_PICK_FOLDER__;
  delete window.__QUILLMERE_E2E_NOTIFY_PERMISSION__;
});

describe("window test hooks", () => {
  it.each([
    ["the browser rig's build", "e2e", true],
    ["the unit tests", "test", true],
    ["the shipped build", "production", false],
    ["the development server", "development", false],
  ])("are honoured in %s: %s", (_n, mode, honoured) => {
    vi.stubEnv("MODE", mode);
    const menu = () => {};
    const pick = () => "/picked";
    window.__QUILLMERE_E2E_MENU__ = menu;
    window.__QUILLMERE_E2E_PICK_FOLDER__ = pick;
    expect(menuHook()).toBe(honoured ? menu : undefined);
    expect(pickFolderHook()).toBe(honoured ? pick : undefined);
  });

  it("ignores hooks that are not functions", () => {
    (window as unknown as Record<string, unknown>).__QUILLMERE_E2E_PICK_FOLDER__ = "/not/a/function";
    (window as unknown as Record<string, unknown>).__QUILLMERE_E2E_MENU__ = {};
    expect(pickFolderHook()).toBeUndefined();
    expect(menuHook()).toBeUndefined();
  });

  it("reads the notification permission only when it is a text", () => {
    expect(notifyPermissionHook()).toBeUndefined();
    window.__QUILLMERE_E2E_NOTIFY_PERMISSION__ = "denied";
    expect(notifyPermissionHook()).toBe("denied");
  });
});

describe("the mock's address", () => {
  it.each([
    ["a rig page, served by the mock itself", "e2e", window.location.origin],
    ["any other build", "development", "http://127.0.0.1:1421"],
    ["the shipped page in a browser", "production", "http://127.0.0.1:1421"],
  ])("is fixed for %s", (_n, mode, expected) => {
    vi.stubEnv("MODE", mode);
    expect(defaultMockBaseUrl()).toBe(expected);
  });
});
