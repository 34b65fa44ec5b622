import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../../test/unit/fakeShell";
import { IpcNativeUi } from "./IpcNativeUi";
import { MockNativeUi } from "./MockNativeUi";
import { defaultMockBaseUrl } from "./MockBackendApi";
import { menuHook, notifyPermissionHook, pickFolderHook } from "./testHooks";

afterEach(() => {
  vi.unstubAllEnvs();
  vi.restoreAllMocks();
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

describe("the native UI of a test build", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell();
  });
  afterEach(() => shell.remove());
  const ui = () => new MockNativeUi(new IpcNativeUi());

  it.each([
    ["a path", "/picked", "/picked"],
    ["nothing (cancelled)", undefined, null],
    ["an empty text (cancelled)", "", null],
  ])("answers the hook's folder picker: %s", async (_n, answer, expected) => {
    const pick = vi.fn(() => answer);
    window.__QUILLMERE_E2E_PICK_FOLDER__ = pick;
    await expect(ui().pickFolder("/home")).resolves.toBe(expected);
    expect(pick).toHaveBeenCalledWith("/home");
    expect(shell.calls).toEqual([]);
  });

  it("asks the shell's picker for a folder when the script placed no hook", async () => {
    shell.answers["plugin:dialog|open"] = () => null;
    await expect(ui().pickFolder("/home")).resolves.toBeNull();
    expect(shell.callsOf("plugin:dialog|open")).toEqual([{ directory: true, defaultPath: "/home" }]);
  });

  it("hands a menu's entries to the hook and builds no native menu", async () => {
    const menu = vi.fn();
    window.__QUILLMERE_E2E_MENU__ = menu;
    const entries = [{ text: "Open", enabled: true, action: () => {} }];
    const icon = vi.fn(async () => null);
    await expect(ui().showMenu({ path: "/a", kind: "file", entries, at: { x: 1, y: 2 }, destructiveIcon: icon })).resolves.toBeUndefined();
    expect(menu).toHaveBeenCalledWith("/a", "file", entries);
    expect(icon).not.toHaveBeenCalled();
    expect(shell.calls).toEqual([]);
  });

  it("shows an error as an alert while the script holds the menus", async () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    window.__QUILLMERE_E2E_MENU__ = () => {};
    await ui().showError("boom");
    expect(alert).toHaveBeenCalledWith("boom");
    expect(shell.calls).toEqual([]);
  });
});
