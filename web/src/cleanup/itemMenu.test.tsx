import { act, cleanup } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MockInstance } from "vitest";
import type { E2eMenuEntry, ItemActions, Refusal } from "../api";

const api = vi.hoisted(() => ({
  trashCheck: vi.fn(),
  itemActions: vi.fn(),
  previewPath: vi.fn(),
  openManaged: vi.fn(),
  openPath: vi.fn(),
}));
vi.mock("../api", async (importOriginal) => ({ ...(await importOriginal<object>()), backendApi: api }));
const ai = vi.hoisted(() => ({ explain: vi.fn() }));
// Read when a menu is built, so cases can turn the AI service off.
const aiFlag = vi.hoisted(() => ({ on: true }));
vi.mock("../ai/available", () => ({
  get aiAvailable() {
    return aiFlag.on;
  },
}));
vi.mock("../ai", async (importOriginal) => ({ ...(await importOriginal<object>()), useExplain: () => ai.explain }));

import { AnalyticsClient } from "../analytics";
import { i18n } from "../i18n";
import { file, folder } from "../core/layout/testTrees";
import { GROUP_SUFFIX } from "../core/layout";
import { hideRequest, markedAtom, rootAtom } from "../core/store";
import { renderInStore } from "../core/store/testStore";
import { installFakeShell, type FakeShell } from "../../test/unit/fakeShell";
import { showItemContextMenu } from "./showItemContextMenu";
import { resetTrashMenuIconForTests, TRASH_ICON_SIZE } from "./trashIcon";
import { trashReasonText } from "./trashReasonText";
import { useItemMenu } from "./useItemMenu";
import { useTrashState } from "./useTrashState";
import catalogue from "../../locales/en/translation.json";

// /home/user holds small files (a group), a folder, a big file, a Steam game.
const tree = folder("/home/user", 4096, [
  folder("Videos", 10, [file("film.mkv", 200_000_000)]),
  file("disk.img", 300_000_000),
  folder("SteamLibrary", 50),
], { files_size: 4096, file_count: 3 });
const group = `/home/user${GROUP_SUFFIX.files}`;

interface Backend {
  refusals?: Record<string, Refusal | Error>;
  actions?: Record<string, ItemActions | Error>;
}

function backend({ refusals = {}, actions = {} }: Backend = {}) {
  api.trashCheck.mockImplementation(async (path: string) => {
    const r = refusals[path];
    if (r instanceof Error) throw r;
    return r ?? null;
  });
  api.itemActions.mockImplementation(async (path: string) => {
    const a = actions[path];
    if (a instanceof Error) throw a;
    return a ?? { can_preview: false, managed_by: null };
  });
}

let track: MockInstance<typeof AnalyticsClient.track>;
let hook: ReturnType<typeof vi.fn<(path: string, kind: string, entries: E2eMenuEntry[]) => void>>;
beforeEach(() => {
  track = vi.spyOn(AnalyticsClient, "track");
  hook = vi.fn();
  window.__QUILLMERE_E2E_MENU__ = hook;
  backend();
});
afterEach(() => {
  aiFlag.on = true;
  cleanup();
  vi.restoreAllMocks();
  for (const f of Object.values(api)) f.mockReset();
  ai.explain.mockReset();
  delete window.__QUILLMERE_E2E_MENU__;
});

// A fresh copy per view: the back end's answers are kept per tree.
function inStore(marked: string[] = []) {
  return renderInStore(
    () => ({ menu: useItemMenu(), trashState: useTrashState() }),
    [
      [rootAtom, { ...tree }],
      [markedAtom, marked],
    ],
  );
}

const rightClick = () => ({ preventDefault: vi.fn(), clientX: 40, clientY: 60 });

async function openMenu(path: string, marked: string[] = []) {
  const view = inStore(marked);
  const event = rightClick();
  await act(() => view.result.current.menu(event, path));
  expect(event.preventDefault).toHaveBeenCalled();
  expect(hook).toHaveBeenCalledTimes(1);
  const [target, kind, entries] = hook.mock.calls[0];
  return { view, target, kind, entries, texts: entries.map((e) => e.text) };
}

const t = (key: string, options?: Record<string, unknown>) => i18n.t(key, options);
const tail = () => [t("contextMenu.exclude"), t("fileManager.other"), t("contextMenu.copyPath")];
const explainText = () => `✨ ${t("ai.explain")}`;

describe("item menu entries", () => {
  it.each([
    {
      what: "a folder that may go",
      path: "/home/user/Videos",
      kind: "folder",
      first: () => t("contextMenu.markForDeletion"),
      firstEnabled: true,
    },
    {
      what: "a marked folder",
      path: "/home/user/Videos",
      marked: ["/home/user/Videos"],
      kind: "folder",
      first: () => t("contextMenu.unmark"),
      firstEnabled: true,
    },
    {
      what: "a file inside a marked folder",
      path: "/home/user/Videos/film.mkv",
      marked: ["/home/user/Videos"],
      kind: "file",
      first: () => t("contextMenu.insideMarked"),
      firstEnabled: false,
    },
    {
      what: "a folder the back end refuses",
      path: "/home/user/Videos",
      backend: { refusals: { "/home/user/Videos": { code: "user_folder" } as Refusal } },
      kind: "folder",
      first: () => t("contextMenu.cantTrash", { reason: t("trash.reason.user_folder") }),
      firstEnabled: false,
    },
    {
      what: "a folder whose check fails",
      path: "/home/user/Videos",
      backend: { refusals: { "/home/user/Videos": new Error("Input/output error (os error 5)") } },
      kind: "folder",
      first: () => t("contextMenu.cantTrash", { reason: "Input/output error (os error 5)" }),
      firstEnabled: false,
    },
  ])("$what starts with its trash entry", async ({ path, marked, backend: b, kind, first, firstEnabled }) => {
    backend(b as Backend | undefined);
    const menu = await openMenu(path, marked);
    expect(menu.kind).toBe(kind);
    expect(menu.target).toBe(path);
    expect(menu.texts).toEqual([first(), explainText(), ...tail()]);
    expect(menu.entries[0]).toMatchObject({ enabled: firstEnabled, separatorAfter: true });
    expect(menu.entries[0].destructive === true).toBe(menu.texts[0] === t("contextMenu.markForDeletion"));
    expect(menu.entries[1]).toMatchObject({ ai: true, separatorAfter: true });
  });

  it("offers Steam and no trash entry for a managed folder", async () => {
    backend({
      refusals: { "/home/user/SteamLibrary": { code: "managed_app", manager: "Steam" } },
      actions: { "/home/user/SteamLibrary": { can_preview: false, managed_by: "Steam" } },
    });
    const menu = await openMenu("/home/user/SteamLibrary");
    expect(menu.texts).toEqual([t("contextMenu.openSteam"), explainText(), ...tail()]);
  });

  it("names no Steam entry for another managing application", async () => {
    backend({ actions: { "/home/user/SteamLibrary": { can_preview: false, managed_by: "Flatpak" } } });
    const menu = await openMenu("/home/user/SteamLibrary");
    expect(menu.texts).toEqual([explainText(), ...tail()]);
  });

  it.each([
    { what: "a file that can be previewed", path: "/home/user/disk.img", canPreview: true, preview: true },
    { what: "a file that cannot", path: "/home/user/disk.img", canPreview: false, preview: false },
    { what: "a folder, whatever the back end says", path: "/home/user/Videos", canPreview: true, preview: false },
  ])("previews $what: $preview", async ({ path, canPreview, preview }) => {
    backend({ actions: { [path]: { can_preview: canPreview, managed_by: null } } });
    const menu = await openMenu(path);
    expect(menu.texts.includes(t("contextMenu.preview"))).toBe(preview);
  });

  it("gives a group only the file-manager and copy entries, both for its folder", async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const menu = await openMenu(group);
    expect(menu.kind).toBe("files");
    expect(menu.target).toBe("/home/user");
    expect(menu.texts).toEqual([t("fileManager.other"), t("contextMenu.copyPath")]);
    expect(api.trashCheck).not.toHaveBeenCalled();
    expect(api.itemActions).not.toHaveBeenCalled();
    expect(track).toHaveBeenCalledWith("action_clicked", {
      screen: "results",
      action: "open_item_menu",
      item_kind: "files",
    });

    api.openPath.mockResolvedValue(undefined);
    menu.entries[0].action();
    expect(api.openPath).toHaveBeenCalledWith("/home/user");
    menu.entries[1].action();
    expect(writeText).toHaveBeenCalledWith("/home/user");
    expect(track).toHaveBeenCalledWith("action_clicked", {
      screen: "results",
      action: "copy_path",
      source: "context_menu",
      item_kind: "files",
    });
  });

  it.each([
    { what: "a folder", path: "/home/user/Videos", first: () => [t("contextMenu.markForDeletion")] },
    { what: "a file", path: "/home/user/disk.img", first: () => [t("contextMenu.markForDeletion")] },
    { what: "a path not in the tree", path: "/home/user/gone", first: () => [] },
  ])("without the AI service offers $what Hide but not Explain", async ({ path, first }) => {
    aiFlag.on = false;
    const menu = await openMenu(path);
    expect(menu.texts).toEqual([...first(), t("contextMenu.exclude"), t("fileManager.other"), t("contextMenu.copyPath")]);
    expect(menu.entries.some((e) => e.ai)).toBe(false);
    act(() => menu.entries.find((e) => e.text === t("contextMenu.exclude"))!.action());
    expect(menu.view.store.get(hideRequest)).toBe(path);
  });

  it("treats a path that is not in the tree as a folder with no trash entry", async () => {
    const menu = await openMenu("/home/user/gone");
    expect(menu.kind).toBe("folder");
    expect(menu.texts).toEqual([explainText(), ...tail()]);
    expect(api.trashCheck).not.toHaveBeenCalled();
  });
});

describe("item menu actions", () => {
  it("marks, unmarks, explains and asks to hide the item", async () => {
    const { view, entries } = await openMenu("/home/user/Videos");
    act(() => entries[0].action());
    expect(view.store.get(markedAtom)).toEqual(["/home/user/Videos"]);
    act(() => entries[1].action());
    expect(ai.explain).toHaveBeenCalledWith("/home/user/Videos");
    act(() => entries[2].action());
    expect(view.store.get(hideRequest)).toBe("/home/user/Videos");

    hook.mockClear();
    await act(() => view.result.current.menu(rightClick(), "/home/user/Videos"));
    const again = hook.mock.calls[0][2];
    expect(again[0].text).toBe(t("contextMenu.unmark"));
    act(() => again[0].action());
    expect(view.store.get(markedAtom)).toEqual([]);
  });

  it.each([
    { entry: "contextMenu.preview", call: api.previewPath, message: "fileActions.previewFailed", actions: { can_preview: true, managed_by: null } },
    { entry: "contextMenu.openSteam", call: api.openManaged, message: "fileActions.managerFailed", actions: { can_preview: false, managed_by: "Steam" } },
  ])("reports a failing $entry with its message", async ({ entry, call, message, actions }) => {
    backend({ actions: { "/home/user/disk.img": actions } });
    call.mockRejectedValue("no handler");
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    const { entries } = await openMenu("/home/user/disk.img");
    await act(async () => entries.find((e) => e.text === t(entry))!.action());
    expect(call).toHaveBeenCalledWith("/home/user/disk.img");
    expect(alert).toHaveBeenCalledWith(t(message));
  });

  it.each([
    { what: "does not report a failing file-manager open", rejection: "no file manager", shown: [] as string[][] },
    {
      what: "says why a name that reads like another's cannot be shown",
      rejection: "same_name",
      shown: [["fileActions.sameName"]],
    },
    {
      what: "says why a name behind a folder that reads like another's cannot be shown",
      rejection: "same_name_folder",
      shown: [["fileActions.sameNameFolder"]],
    },
  ])("$what", async ({ rejection, shown }) => {
    api.openPath.mockRejectedValue(rejection);
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    const { entries } = await openMenu("/home/user/Videos");
    await act(async () => entries.find((e) => e.text === t("fileManager.other"))!.action());
    expect(api.openPath).toHaveBeenCalledWith("/home/user/Videos");
    expect(alert.mock.calls).toEqual(shown.map(([key]) => [t(key)]));
  });
});

describe("trash state", () => {
  it.each([
    { what: "not in the tree", path: "/home/user/gone", state: { state: "none" }, asks: false },
    { what: "a group", path: group, state: { state: "none" }, asks: false },
    { what: "marked", path: "/home/user/Videos", marked: ["/home/user/Videos"], state: { state: "marked" }, asks: false },
    {
      what: "inside a mark",
      path: "/home/user/Videos/film.mkv",
      marked: ["/home/user/Videos"],
      state: { state: "inside-marked" },
      asks: false,
    },
    {
      what: "managed, even when also refused",
      path: "/home/user/SteamLibrary",
      backend: {
        refusals: { "/home/user/SteamLibrary": { code: "managed_app", manager: "Steam" } as Refusal },
        actions: { "/home/user/SteamLibrary": { can_preview: false, managed_by: "Steam" } },
      },
      state: { state: "none" },
      asks: true,
    },
    {
      what: "refused",
      path: "/home/user/disk.img",
      backend: { refusals: { "/home/user/disk.img": { code: "changed" } as Refusal } },
      state: { state: "blocked", reason: "it changed since the scan; scan again" },
      asks: true,
    },
    {
      what: "a check that fails",
      path: "/home/user/disk.img",
      backend: { refusals: { "/home/user/disk.img": new Error("disk gone") } },
      state: { state: "blocked", reason: "disk gone" },
      asks: true,
    },
    {
      what: "item actions that fail",
      path: "/home/user/disk.img",
      backend: { actions: { "/home/user/disk.img": new Error("no") } },
      state: { state: "can-mark" },
      asks: true,
    },
    { what: "accepted", path: "/home/user/disk.img", state: { state: "can-mark" }, asks: true },
  ])("$what", async ({ path, marked, backend: b, state, asks }) => {
    backend(b as Backend | undefined);
    const { result } = inStore(marked);
    await expect(result.current.trashState(path)).resolves.toEqual(state);
    expect(api.trashCheck.mock.calls).toEqual(asks ? [[path]] : []);
    expect(api.itemActions.mock.calls).toEqual(asks ? [[path]] : []);
  });

  it("asks each question once per path and tree: menus and hovers share the answers, marking asks again", async () => {
    backend({ refusals: { "/home/user/disk.img": new Error("busy") } });
    const view = inStore();
    await act(() => view.result.current.menu(rightClick(), "/home/user/Videos"));
    expect(api.itemActions.mock.calls).toEqual([["/home/user/Videos"]]);
    expect(api.trashCheck.mock.calls).toEqual([["/home/user/Videos"]]);
    await act(() => view.result.current.menu(rightClick(), "/home/user/Videos"));
    await view.result.current.trashState("/home/user/Videos");
    await view.result.current.trashState("/home/user/Videos");
    expect([api.itemActions.mock.calls.length, api.trashCheck.mock.calls.length]).toEqual([1, 1]);

    // The mark button decides on a fresh answer, which later hovers share.
    backend({
      refusals: { "/home/user/Videos": { code: "changed" } as Refusal, "/home/user/disk.img": new Error("busy") },
    });
    await expect(view.result.current.trashState("/home/user/Videos", true)).resolves.toEqual({
      state: "blocked",
      reason: "it changed since the scan; scan again",
    });
    await view.result.current.trashState("/home/user/Videos");
    expect([api.itemActions.mock.calls.length, api.trashCheck.mock.calls.length]).toEqual([1, 2]);

    // A failed check is not kept: the next hover asks again.
    await view.result.current.trashState("/home/user/disk.img");
    await view.result.current.trashState("/home/user/disk.img");
    expect(api.trashCheck.mock.calls.filter(([p]) => p === "/home/user/disk.img")).toHaveLength(2);

    // A new tree (the next poll's answer) asks anew.
    view.store.set(rootAtom, { ...tree });
    await view.result.current.trashState("/home/user/Videos");
    const videos = (calls: unknown[][]) => calls.filter(([p]) => p === "/home/user/Videos").length;
    expect([videos(api.itemActions.mock.calls), videos(api.trashCheck.mock.calls)]).toEqual([2, 3]);
  });

  it("reads the marks as they are when asked, not when the hook rendered", async () => {
    const view = inStore();
    view.store.set(markedAtom, ["/home/user/Videos"]);
    await expect(view.result.current.trashState("/home/user/Videos/film.mkv")).resolves.toEqual({ state: "inside-marked" });
  });
});

describe("refusal texts", () => {
  const reasons = catalogue.trash.reason as Record<string, string>;
  const plain = ["scan_root", "volume_root", "system", "app_bundle", "user_folder", "not_in_scan", "missing", "changed", "symlink", "same_name", "same_name_folder"] as const;

  it.each(plain)("%s has its own text", (code) => {
    expect(trashReasonText({ code })).toBe(reasons[code]);
  });

  it("names the managing application and passes an error's text on", () => {
    expect(trashReasonText({ code: "managed_app", manager: "Steam" })).toBe(reasons.managed_app.replace("{{app}}", "Steam"));
    expect(trashReasonText({ code: "error", message: "Permission denied (os error 13)" })).toBe("Permission denied (os error 13)");
  });

  it("covers every refusal code of the catalogue", () => {
    expect(new Set([...plain, "managed_app"])).toEqual(new Set(Object.keys(reasons)));
  });
});

describe("native item menu", () => {
  let shell: FakeShell;
  beforeEach(() => {
    delete window.__QUILLMERE_E2E_MENU__;
    shell = installFakeShell();
    shell.answers["plugin:menu|new"] = () => 7;
  });
  afterEach(() => shell.remove());

  it("builds the items with separators, pops up at the pointer and runs the chosen action", async () => {
    shell.answers["plugin:menu|popup"] = () => "0";
    const mark = vi.fn();
    const event = rightClick();
    const handlers = { explain: vi.fn(), exclude: vi.fn(), openFinder: vi.fn(), mark, unmark: vi.fn() };
    const menu = await showItemContextMenu(event, "/home/user/Videos", "folder", { state: "can-mark" }, handlers);
    expect(menu?.rid).toBe(7);
    const [{ items }] = shell.callsOf("plugin:menu|new") as Array<{ items: Array<Record<string, unknown>> }>;
    expect(items.map((i) => (i.separator ? "—" : i.text))).toEqual([
      t("contextMenu.markForDeletion"),
      "—",
      explainText(),
      "—",
      ...tail(),
    ]);
    expect(items.every((i) => i.separator || i.enabled === true)).toBe(true);
    expect(shell.callsOf("plugin:menu|popup")).toEqual([{ rid: 7, x: 40, y: 60 }]);
    expect(mark).toHaveBeenCalledWith("/home/user/Videos");
    expect(shell.callsOf("plugin:resources|close")).toEqual([{ rid: 7 }]);
  });

  it("keeps a disabled entry disabled and runs nothing when dismissed", async () => {
    shell.answers["plugin:menu|popup"] = () => null;
    const handlers = { explain: vi.fn(), exclude: vi.fn(), openFinder: vi.fn(), mark: vi.fn(), unmark: vi.fn() };
    await showItemContextMenu(rightClick(), "/x", "file", { state: "blocked", reason: "r" }, handlers);
    const [{ items }] = shell.callsOf("plugin:menu|new") as Array<{ items: Array<Record<string, unknown>> }>;
    expect(items[0]).toMatchObject({ text: t("contextMenu.cantTrash", { reason: "r" }), enabled: false });
    expect(Object.values(handlers).every((h) => h.mock.calls.length === 0)).toBe(true);
  });

  it("opens below the focused element for a key press", async () => {
    shell.answers["plugin:menu|popup"] = () => null;
    const row = document.createElement("div");
    row.getBoundingClientRect = () => ({ left: 12, bottom: 90, top: 70, right: 200, width: 188, height: 20, x: 12, y: 70, toJSON() {} });
    const handlers = { explain: vi.fn(), exclude: vi.fn(), openFinder: vi.fn(), mark: vi.fn(), unmark: vi.fn() };
    await showItemContextMenu({ preventDefault() {}, currentTarget: row }, "/x", "file", { state: "none" }, handlers);
    expect(shell.callsOf("plugin:menu|popup")).toEqual([{ rid: 7, x: 12, y: 90 }]);
  });

  describe("the trash icon", () => {
    const handlers = () => ({ explain: vi.fn(), exclude: vi.fn(), openFinder: vi.fn(), mark: vi.fn(), unmark: vi.fn() });
    let strokes: string[];
    beforeEach(() => {
      resetTrashMenuIconForTests();
      strokes = [];
      shell.answers["plugin:menu|popup"] = () => null;
      // jsdom draws nothing: a context that records strokes and answers blank pixels.
      vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
        const ctx = {
          strokeStyle: "",
          lineWidth: 0,
          beginPath() {},
          moveTo() {},
          lineTo() {},
          stroke: () => strokes.push(`${ctx.strokeStyle}/${ctx.lineWidth}`),
          getImageData: (_x: number, _y: number, w: number, h: number) => ({ data: new Uint8ClampedArray(w * h * 4) }),
        };
        return ctx as never;
      } as never);
    });

    it("is made once and given to the deletion entry only", async () => {
      shell.answers["plugin:image|new"] = () => 42;
      await showItemContextMenu(rightClick(), "/x", "folder", { state: "can-mark" }, handlers());
      await showItemContextMenu(rightClick(), "/y", "folder", { state: "can-mark" }, handlers());
      const images = shell.callsOf("plugin:image|new") as Array<{ rgba: number[]; width: number; height: number }>;
      expect(images.map((i) => [i.width, i.height, i.rgba.length])).toEqual([[TRASH_ICON_SIZE, TRASH_ICON_SIZE, TRASH_ICON_SIZE ** 2 * 4]]);
      expect(strokes).toEqual(Array(5).fill("#E5484D/3"));
      for (const { items } of shell.callsOf("plugin:menu|new") as Array<{ items: Array<{ icon?: number }> }>) {
        expect(items.map((i) => i.icon)).toEqual([42, ...Array(6).fill(undefined)]);
      }
    });

    it("is not asked for when no entry is destructive", async () => {
      await showItemContextMenu(rightClick(), "/x", "folder", { state: "marked" }, handlers());
      expect(shell.callsOf("plugin:image|new")).toEqual([]);
    });

    it("stays away for the page's life once the shell cannot make it", async () => {
      shell.answers["plugin:image|new"] = () => {
        throw "no images";
      };
      vi.spyOn(console, "warn").mockImplementation(() => {});
      await showItemContextMenu(rightClick(), "/x", "folder", { state: "can-mark" }, handlers());
      await showItemContextMenu(rightClick(), "/y", "folder", { state: "can-mark" }, handlers());
      expect(shell.callsOf("plugin:image|new")).toHaveLength(1);
      const menus = shell.callsOf("plugin:menu|new") as Array<{ items: Array<{ text?: string; icon?: number }> }>;
      expect(menus).toHaveLength(2);
      expect(menus.every(({ items }) => items[0].text === t("contextMenu.markForDeletion") && items[0].icon === undefined)).toBe(true);
    });
  });
});
