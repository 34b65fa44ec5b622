import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MockInstance } from "vitest";

const api = vi.hoisted(() => ({
  volumesList: vi.fn(),
  isSandboxed: vi.fn(),
  savedAccessRestore: vi.fn(),
  savedAccessSave: vi.fn(),
  treeInitialize: vi.fn(),
}));
vi.mock("../api", async (importOriginal) => ({ ...(await importOriginal<object>()), backendApi: api }));

import { StrictMode } from "react";
import { AnalyticsClient } from "../analytics";
import { recordScanFinished } from "./session";
import type { Volume } from "../api";
import { type Init, read, renderInRoot, StoreRoot } from "../../test/unit/store";
import { i18n } from "../i18n";
import { folder } from "../core/layout/testTrees";
import { computingSizesAtom, rootAtom, scanTargetAtom } from "../core/store";
import { forgetRememberedFolders, isRemembered, StartScreen } from "./StartScreen";
import { START_KEYS_AFTER_MS } from "./guardKeysUntilSeen";
import { configuringErrorState, configuringState, pathState, savingConfigState } from "../core/store/startState";
import { translateBackendError } from "./translateBackendError";
import { useStartScan } from "./useStartScan";
import { withTimeout } from "../api/withTimeout";
import { isolatePath } from "../ui/bidi";
import { askStartReads, volumesRead } from "./startReads";
import { sandboxedRead } from "../core/backend";

const volume = (name: string, path: string, total: number | null = 500 * 2 ** 30, free: number | null = 200 * 2 ** 30): Volume => ({
  name,
  path,
  total_bytes: total,
  free_bytes: free,
});

function renderScreen(init: Init = [], strict = false) {
  const onConfigured = vi.fn();
  const tree = (
    <StoreRoot init={init}>
      <StartScreen onConfigured={onConfigured} />
    </StoreRoot>
  );
  render(strict ? <StrictMode>{tree}</StrictMode> : tree);
  return { onConfigured };
}

let track: MockInstance<typeof AnalyticsClient.track>;
let warn: MockInstance<typeof console.warn>;
beforeEach(() => {
  track = vi.spyOn(AnalyticsClient, "track");
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  api.volumesList.mockResolvedValue([volume("System", "/"), volume("USB", "/run/media/user/USB")]);
  api.isSandboxed.mockResolvedValue(false);
  api.savedAccessRestore.mockResolvedValue({ last: null, paths: [] });
  api.savedAccessSave.mockResolvedValue(null);
  api.treeInitialize.mockResolvedValue(null);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  Object.values(api).forEach((fn) => fn.mockReset());
  delete window.__QUILLMERE_E2E_PICK_FOLDER__;
  forgetRememberedFolders();
  recordScanFinished(true);
  vi.useRealTimers();
});

const option = (name: RegExp | string) => screen.getByRole("button", { name });
/** The page's clock and frames, moved by the test: the screen's keys count from its first frame. */
const holdPageClock = () => vi.useFakeTimers({ toFake: ["performance", "requestAnimationFrame", "cancelAnimationFrame"] });
/** Moves the held page clock by `ms`, its frames included. */
const pageTime = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
/** Until the screen has been shown for a while its keys do nothing: its first frame and that while. */
const seen = async () => {
  await pageTime(FRAME_MS);
  await pageTime(START_KEYS_AFTER_MS);
};
const FRAME_MS = 16;
const clicked = () => track.mock.calls.filter(([n]) => n === "action_clicked").map(([, p]) => p);

describe("the target list", () => {
  it("shows each volume with its figures and the right icon", async () => {
    renderScreen();
    const system = await screen.findByRole("button", { name: /System disk.*System/ });
    expect(system).toHaveTextContent("200 GB free of 500 GB");
    expect(system).toHaveAttribute("aria-pressed", "true");
    const usb = option(/External drive.*USB/);
    expect(usb).toHaveAttribute("aria-pressed", "false");
    expect(option(/Another folder/)).toHaveTextContent("Browse for a folder");
  });

  it.each([
    { when: "answered before the screen renders", settle: true },
    { when: "still being answered", settle: false },
  ])("uses the reads the page asked as it started, $when, without asking again", async ({ settle }) => {
    askStartReads();
    if (settle) {
      await waitFor(() => expect(volumesRead.peek()).toBeDefined());
      await waitFor(() => expect(sandboxedRead.peek()).toBeDefined());
    }
    renderScreen();
    // An answer already there is in the first render: no spinner in between.
    if (settle) expect(option(/System disk.*System/)).toBeInTheDocument();
    expect(await screen.findByRole("button", { name: /External drive.*USB/ })).toBeInTheDocument();
    expect(api.volumesList).toHaveBeenCalledTimes(1);
    expect(api.isSandboxed).toHaveBeenCalledTimes(1);
  });

  it.each([
    { path: "/run/media/user/USB", external: true },
    { path: "/media/usb", external: true },
    { path: "/mnt/data", external: true },
    { path: "/", external: false },
    { path: "/mnt", external: false },
    { path: "/home/mnt/x", external: false },
    { path: "/media2/x", external: false },
  ])("a volume at $path is external: $external", async ({ path, external }) => {
    api.volumesList.mockResolvedValue([volume("V", path, null, null)]);
    renderScreen();
    const v = await screen.findByRole("button", { name: /V/ });
    expect(v.querySelector("[role=img]")).toHaveAccessibleName(external ? "External drive" : "System disk");
    expect(v).toHaveTextContent(path); // no figures: the path is the hint
  });

  it.each([
    { what: "an empty list", setup: () => api.volumesList.mockResolvedValue([]), calls: 1, warnings: 0 },
    { what: "two failures", setup: () => api.volumesList.mockRejectedValue(new Error("no mounts")), calls: 2, warnings: 2 },
  ])("offers the whole disk after $what", async ({ setup, calls, warnings }) => {
    setup();
    renderScreen();
    const whole = await screen.findByRole("button", { name: /Whole disk/ });
    expect(whole).toHaveTextContent("Everything on this computer");
    expect(whole).toHaveAttribute("aria-pressed", "true");
    expect(api.volumesList).toHaveBeenCalledTimes(calls);
    expect(warn.mock.calls.filter(([m]) => m === "listing the drives failed")).toHaveLength(warnings);
  });

  it("a volume list that hangs is given up after 6 s, twice", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    api.volumesList.mockReturnValue(new Promise(() => {}));
    renderScreen();
    expect(screen.getByText("Loading…")).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(11_999));
    expect(screen.queryByRole("button", { name: /Whole disk/ })).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.getByRole("button", { name: /Whole disk/ })).toBeInTheDocument();
    expect(warn).toHaveBeenCalledWith("listing the drives failed", expect.objectContaining({ message: "no answer within 6000 ms" }));
  });
});

describe("choosing a target", () => {
  it("a picked folder that is not a volume selects the other-folder option", async () => {
    const pick = vi.fn().mockResolvedValue("/home/user/Videos");
    window.__QUILLMERE_E2E_PICK_FOLDER__ = pick;
    renderScreen();
    await userEvent.click(await screen.findByRole("button", { name: /Another folder/ }));
    expect(pick).toHaveBeenCalledWith("/");
    await waitFor(() => expect(option(/Another folder/)).toHaveAttribute("aria-pressed", "true"));
    expect(option(/Another folder/)).toHaveTextContent("/home/user/Videos");
    expect(option(/System/)).toHaveAttribute("aria-pressed", "false");
    expect(read(pathState)).toBe("/home/user/Videos");
    expect(clicked()).toEqual([{ screen: "start", action: "choose_folder", target_kind: "folder" }]);
  });

  it("a picked folder that is a volume selects that volume", async () => {
    window.__QUILLMERE_E2E_PICK_FOLDER__ = () => "/run/media/user/USB";
    renderScreen([[pathState, "/home/user"]]);
    await userEvent.click(await screen.findByRole("button", { name: /Another folder/ }));
    await waitFor(() => expect(option(/USB/)).toHaveAttribute("aria-pressed", "true"));
    expect(option(/Another folder/)).toHaveAttribute("aria-pressed", "false");
  });

  it("cancelling changes nothing; a failing picker shows its error", async () => {
    const pick = vi.fn().mockResolvedValueOnce("").mockRejectedValueOnce(new Error("portal gone"));
    window.__QUILLMERE_E2E_PICK_FOLDER__ = pick;
    renderScreen([[pathState, "/srv"]]);
    await userEvent.click(await screen.findByRole("button", { name: /Another folder/ }));
    expect(pick).toHaveBeenCalledWith("/srv");
    expect(read(pathState)).toBe("/srv");
    await userEvent.click(option(/Another folder/));
    expect(await screen.findByRole("alert")).toHaveTextContent("Couldn't open the folder picker: portal gone");
    expect(read(pathState)).toBe("/srv");
  });

  it("clicking a volume selects it", async () => {
    renderScreen();
    await userEvent.click(await screen.findByRole("button", { name: /USB/ }));
    expect(read(pathState)).toBe("/run/media/user/USB");
    expect(clicked()).toEqual([{ screen: "start", action: "select_volume", target_kind: "volume" }]);
  });
});

describe("starting a scan", () => {
  it("the Scan button starts the chosen root and reports the start", async () => {
    const { onConfigured } = renderScreen([[pathState, "/run/media/user/USB"]]);
    await screen.findByRole("button", { name: /USB/ });
    await userEvent.click(screen.getByRole("button", { name: "Scan" }));
    await waitFor(() => expect(onConfigured).toHaveBeenCalledTimes(1));
    expect(api.treeInitialize).toHaveBeenCalledWith("/run/media/user/USB");
    expect(read(configuringState)).toBe(false);
    expect(clicked()).toEqual([{ screen: "start", action: "start_scan", target_kind: "volume" }]);
  });

  it("Enter starts too; with no root chosen or while a start runs it does nothing", async () => {
    let finish: () => void = () => {};
    api.treeInitialize.mockReturnValue(new Promise<void>((resolve) => (finish = resolve)));
    holdPageClock();
    const { onConfigured } = renderScreen([[pathState, ""]]);
    await screen.findByRole("button", { name: /USB/ });
    await seen();
    expect(screen.getByRole("button", { name: "Scan" })).toBeDisabled();
    await userEvent.keyboard("{Enter}");
    expect(api.treeInitialize).not.toHaveBeenCalled();

    await userEvent.click(option(/USB/));
    (document.activeElement as HTMLElement).blur();
    await userEvent.keyboard("{Enter}");
    await waitFor(() => expect(read(savingConfigState)).toBe(true));
    expect(screen.getByText("Saving configuration…")).toBeInTheDocument();
    await userEvent.keyboard("{Enter}");
    expect(api.treeInitialize).toHaveBeenCalledTimes(1);
    await act(async () => finish());
    expect(onConfigured).toHaveBeenCalledTimes(1);
    expect(read(savingConfigState)).toBe(false);
  });

  it.each([
    { refusal: "wait until the scan finishes", shown: "Error: Wait until the scan finishes." },
    { refusal: "  path doesn't exist\n", shown: "Error: This folder doesn't exist." },
    // A typed or saved folder whose name reads like another's on the disk.
    { refusal: "same_name", shown: "Error: Another item in this folder shows the same name" },
    { refusal: "same_name_folder", shown: "Error: A folder on the way to this item shows the same name as another folder" },
    { refusal: "couldn't read /x: permission denied", shown: "Error: couldn't read /x: permission denied" },
  ])("a refused start shows $shown and stays", async ({ refusal, shown }) => {
    api.treeInitialize.mockRejectedValue(refusal);
    const { onConfigured } = renderScreen([[pathState, "/x"]]);
    await screen.findByRole("button", { name: /USB/ });
    await userEvent.click(screen.getByRole("button", { name: "Scan" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(shown);
    expect(onConfigured).not.toHaveBeenCalled();
    expect(read(pathState)).toBe("/x");
    expect(read(configuringState)).toBe(true);
    expect(read(computingSizesAtom)).toBe(false);
  });

  it.each([
    ["fr", "Erreur\u00a0: refus"],
    ["ja", "エラー：refus"],
  ])("in %s the error's label and text are joined as the language writes it", async (language, shown) => {
    await i18n.changeLanguage(language);
    try {
      api.treeInitialize.mockRejectedValue("refus");
      renderScreen([[pathState, "/x"]]);
      await screen.findByRole("button", { name: /USB/ });
      await userEvent.click(document.querySelector<HTMLButtonElement>(".btn-primary")!);
      expect((await screen.findByRole("alert")).textContent).toBe(shown);
    } finally {
      await i18n.changeLanguage("en");
    }
  });
});

describe("returning to the results", () => {
  it("Escape does nothing without a loaded tree", async () => {
    holdPageClock();
    renderScreen([[pathState, "/x"]]);
    await screen.findByRole("button", { name: /USB/ });
    await seen();
    expect(screen.queryByRole("button", { name: "Cancel" })).toBeNull();
    await userEvent.keyboard("{Escape}");
    expect(read(configuringState)).toBe(true);
  });

  it.each(["{Escape}", "cancel"])("%s with a loaded tree returns and resets the root", async (how) => {
    holdPageClock();
    renderScreen([
      [rootAtom, folder("/home/user", 10)],
      [pathState, "/run/media/user/USB"],
    ]);
    await screen.findByRole("button", { name: /USB/ });
    await seen();
    if (how === "cancel") await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    else await userEvent.keyboard(how);
    expect(read(configuringState)).toBe(false);
    expect(read(pathState)).toBe("/home/user");
  });
});

describe("keys before the screen has been shown a while", () => {
  const USB = "/run/media/user/USB";
  /** A loaded tree (so that the screen can return to it) and a chosen root (so that it can start). */
  const renderChosen = () => {
    holdPageClock();
    return renderScreen([
      [rootAtom, folder("/home/user", 10)],
      [pathState, USB],
    ]);
  };
  const started = () => api.treeInitialize.mock.calls.length > 0;
  const returned = () => !read(configuringState);
  const where = {
    screen: () => document.querySelector<HTMLElement>(".start-screen")!,
    Scan: () => screen.getByRole("button", { name: "Scan" }),
    Cancel: () => screen.getByRole("button", { name: "Cancel" }),
  };

  it.each([
    { key: "{Enter}", on: "screen", acts: started },
    { key: "{Escape}", on: "screen", acts: returned },
    { key: "{Enter}", on: "Scan", acts: started },
    { key: "[Space]", on: "Scan", acts: started },
    { key: "{Escape}", on: "Scan", acts: returned },
    { key: "{Enter}", on: "Cancel", acts: returned },
    { key: "[Space]", on: "Cancel", acts: returned },
  ] as const)("$key on $on does nothing until then, and acts after", async ({ key, on, acts }) => {
    renderChosen();
    await screen.findByRole("button", { name: /USB/ });
    const press = async () => {
      where[on]().focus();
      await userEvent.keyboard(key);
    };
    // Before the first frame, at it, and just short of the while.
    for (const wait of [0, FRAME_MS, START_KEYS_AFTER_MS - 1]) {
      await pageTime(wait);
      await press();
      expect({ wait, started: started(), returned: returned() }).toEqual({ wait, started: false, returned: false });
    }
    await pageTime(1);
    await press();
    await waitFor(() => expect(acts()).toBe(true));
    if (acts === started) expect(api.treeInitialize).toHaveBeenCalledWith(USB);
  });

  it("a key that went down before then does nothing as it repeats after", async () => {
    renderChosen();
    await screen.findByRole("button", { name: /USB/ });
    await pageTime(3 * FRAME_MS);
    fireEvent.keyDown(window, { key: "Escape" });
    await pageTime(START_KEYS_AFTER_MS);
    fireEvent.keyDown(window, { key: "Escape", repeat: true });
    expect(returned()).toBe(false);
    // Released and pressed again, it acts.
    fireEvent.keyUp(window, { key: "Escape" });
    fireEvent.keyDown(window, { key: "Escape" });
    expect(returned()).toBe(true);
  });

  it("a pointer on Scan starts the scan at once, where Enter on it did not", async () => {
    const { onConfigured } = renderChosen();
    await screen.findByRole("button", { name: /USB/ });
    await pageTime(FRAME_MS);
    where.Scan().focus();
    await userEvent.keyboard("{Enter}");
    expect(started()).toBe(false);
    await userEvent.click(where.Scan());
    await waitFor(() => expect(onConfigured).toHaveBeenCalledTimes(1));
    expect(api.treeInitialize).toHaveBeenCalledWith(USB);
  });
});

describe("a sandboxed build", () => {
  beforeEach(() => {
    api.isSandboxed.mockResolvedValue(true);
    api.savedAccessRestore.mockResolvedValue({ last: null, paths: ["/home/user/Projects"] });
  });

  it("starts a folder inside a remembered one without the dialog", async () => {
    const pick = vi.fn();
    window.__QUILLMERE_E2E_PICK_FOLDER__ = pick;
    const { onConfigured } = renderScreen([[pathState, "/home/user/Projects/app"]]);
    await screen.findByRole("button", { name: /USB/ });
    expect(screen.queryByText(/macOS will ask you/)).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Scan" }));
    await waitFor(() => expect(onConfigured).toHaveBeenCalled());
    expect(pick).not.toHaveBeenCalled();
    expect(api.savedAccessSave).toHaveBeenCalledWith("/home/user/Projects/app");
    expect(api.treeInitialize).toHaveBeenCalledWith("/home/user/Projects/app");
  });

  it("asks the user to confirm a new folder in the dialog first", async () => {
    const pick = vi.fn().mockResolvedValue("/home/user/Music");
    window.__QUILLMERE_E2E_PICK_FOLDER__ = pick;
    const { onConfigured } = renderScreen([[pathState, "/home/user/Music"]]);
    await screen.findByRole("button", { name: /USB/ });
    // The path is isolated left to right inside the sentence.
    expect(screen.getByText(`macOS will ask you to confirm. ${isolatePath("/home/user/Music")} is already selected`, { exact: false })).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Scan" }));
    await waitFor(() => expect(onConfigured).toHaveBeenCalled());
    expect(pick).toHaveBeenCalledWith("/home/user/Music");
    expect(api.savedAccessSave).toHaveBeenCalledWith("/home/user/Music");
  });

  it.each([false, true])("resumes the last folder at once, and restores only once per page (strict mode %s)", async (strict) => {
    api.savedAccessRestore.mockResolvedValue({ last: "/home/user/Projects", paths: ["/home/user/Projects"] });
    const { onConfigured } = renderScreen([], strict);
    await waitFor(() => expect(onConfigured).toHaveBeenCalledTimes(1));
    expect(api.treeInitialize).toHaveBeenCalledWith("/home/user/Projects");
    renderScreen();
    await screen.findAllByRole("button", { name: /USB/ });
    expect(api.savedAccessRestore).toHaveBeenCalledTimes(1);
    expect(api.treeInitialize).toHaveBeenCalledTimes(1);
  });
});

describe("useStartScan", () => {
  function renderStart(init: Init) {
    let start!: (path?: string) => Promise<void>;
    function Hook() {
      start = useStartScan();
      return null;
    }
    renderInRoot(<Hook />, init);
    return () => start;
  }

  it("a new root sets the target, records the start and shows sizes being computed", async () => {
    const start = renderStart([[rootAtom, folder("/old", 1)], [pathState, "/new"]]);
    await act(() => start()());
    expect(api.treeInitialize).toHaveBeenCalledWith("/new");
    expect(read(scanTargetAtom)).toEqual({ path: "/new", whole: true });
    expect(read(computingSizesAtom)).toBe(true);
    expect(track).toHaveBeenCalledWith("scan_started", { kind: "initial" });
    expect(read(configuringState)).toBe(false);
  });

  it("the root already loaded is initialised again without a new scan record", async () => {
    const target = { path: "/same/sub", whole: false };
    const start = renderStart([[rootAtom, folder("/same", 1)], [scanTargetAtom, target]]);
    await act(() => start()("/same"));
    expect(api.treeInitialize).toHaveBeenCalledWith("/same");
    expect(read(scanTargetAtom)).toBe(target);
    expect(read(computingSizesAtom)).toBe(false);
    expect(track).not.toHaveBeenCalledWith("scan_started", expect.anything());
  });

  it("a failure keeps its text, ends the record as not found, and rejects", async () => {
    api.treeInitialize.mockRejectedValue(new Error("path doesn't exist"));
    const start = renderStart([[configuringErrorState, null]]);
    await act(() => expect(start()("/gone")).rejects.toThrow("path doesn't exist"));
    expect(read(configuringErrorState)).toBe("path doesn't exist");
    expect(read(computingSizesAtom)).toBe(false);
    expect(read(savingConfigState)).toBe(false);
    expect(read(configuringState)).toBe(true);
    expect(track).toHaveBeenCalledWith("scan_finished", expect.objectContaining({ status: "failed", failure_reason: "not_found" }));
  });
});

describe("translateBackendError", () => {
  const t = (key: string) => `<${key}>`;
  it.each([
    ["path doesn't exist", "<errors.pathNotFound>"],
    ["wait until the scan finishes", "<errors.scanRunning>"],
    ["already moving files to the Trash", "<errors.alreadyTrashing>"],
    ["same_name", "<fileActions.sameName>"],
    ["same_name_folder", "<fileActions.sameNameFolder>"],
    ["  already moving files to the Trash \n", "<errors.alreadyTrashing>"],
    ["Wait until the scan finishes", "Wait until the scan finishes"],
    ["Error: path doesn't exist", "Error: path doesn't exist"],
    ["constructor", "constructor"],
    ["", ""],
  ])("%j → %j", (text, expected) => {
    expect(translateBackendError(text, t)).toBe(expected);
  });
});

describe("withTimeout", () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] }));

  it("settles as the promise does in time, and cancels its timer", async () => {
    await expect(withTimeout(Promise.resolve(4), 100)).resolves.toBe(4);
    await expect(withTimeout(Promise.reject(new Error("no")), 100)).rejects.toThrow("no");
    expect(vi.getTimerCount()).toBe(0);
  });

  it("rejects after the limit and ignores the late result", async () => {
    let late: (v: number) => void = () => {};
    const raced = withTimeout(new Promise<number>((resolve) => (late = resolve)), 6000);
    const seen = expect(raced).rejects.toThrow("no answer within 6000 ms");
    await vi.advanceTimersByTimeAsync(6000);
    await seen;
    late(1);
  });
});

describe("remembered folders", () => {
  it.each([
    { path: "/Users/me/Pictures", folders: ["/Users/me/Pictures"], remembered: true },
    { path: "/Users/me/Pictures/2019", folders: ["/Users/me"], remembered: true },
    { path: "/Users/me/Pictures2", folders: ["/Users/me/Pictures"], remembered: false },
    { path: "/Volumes/USB", folders: ["/"], remembered: true },
    { path: "C:\\Data", folders: ["C:\\"], remembered: true },
    { path: "/Users/me", folders: [], remembered: false },
  ])("$path with $folders: $remembered", ({ path, folders, remembered }) => {
    expect(isRemembered(path, folders)).toBe(remembered);
  });
});
