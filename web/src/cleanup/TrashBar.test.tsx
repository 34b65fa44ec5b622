import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { deferred } from "../../test/unit/deferred";
import type { MockInstance } from "vitest";
import type { ReactNode } from "react";
import { RecoilRoot, useRecoilCallback } from "recoil";
import type { RecoilState, RecoilValue } from "recoil";
import type { TrashOutcome } from "../api";

const api = vi.hoisted(() => ({ trashItems: vi.fn(), requestReview: vi.fn(), treeGet: vi.fn() }));
vi.mock("../api", async (importOriginal) => ({ ...(await importOriginal<object>()), backendApi: api }));

import { AnalyticsClient } from "../analytics";
import { i18n } from "../i18n";
import type { TreeSnapshot } from "../core/layout";
import { file, folder } from "../core/layout/testTrees";
import { computingSizesAtom, markedAtom, rootAtom, trashBarHeightAtom } from "../core/store";
import { isolatePath } from "../ui/bidi";
import { landingProps, type Landing } from "../ui/focusLanding";
import { installFocusOwner } from "../ui/focusOwner";
import { formatBytes } from "../ui/formatBytes";
import { isolationOf } from "../../test/unit/isolation";
import { treeStateAnswer } from "../../test/unit/treeState";
import { requestReviewIfClean } from "./requestReviewIfClean";
import { readTrashFlag, SKIP_TRASH_CONFIRMATION, SKIP_TRASH_RESULT } from "./trashFlags";
import { CLEANED_TOAST_MS, TrashBar } from "./TrashBar";

const MB = 1_000_000;
const tree = () =>
  folder("/home/u", 0, [
    folder("cache", 300 * MB),
    file("old.iso", 700 * MB),
    folder("logs", 50 * MB, [folder("2023", 20 * MB)]),
  ]);
/** `node` without the items at the full paths `gone`, as the back end's tree is after they moved. */
function without(node: TreeSnapshot, gone: readonly string[], path = node.name): TreeSnapshot {
  const children = (node.children ?? [])
    .filter((c) => !gone.includes(`${path}/${c.name}`))
    .map((c) => without(c, gone, `${path}/${c.name}`));
  const total = node.self_size + children.reduce((sum, c) => sum + c.total_size, 0);
  return { ...node, children, total_size: total };
}
/** Every path the mocked moves answered as moved so far. */
const movedSoFar = () =>
  api.trashItems.mock.settledResults.flatMap((r) => (r.type === "fulfilled" ? (r.value as TrashOutcome).trashed : []));
const t = (key: string, options?: Record<string, unknown>) => i18n.t(key, options);

let store: {
  get<T>(value: RecoilValue<T>): T;
  set<T>(state: RecoilState<T>, value: T): void;
};

function Probe({ children }: { children?: ReactNode }) {
  const get = useRecoilCallback(({ snapshot }) => (v: RecoilValue<unknown>) => snapshot.getLoadable(v).getValue(), []);
  const set = useRecoilCallback(({ set }) => (s: RecoilState<unknown>, v: unknown) => set(s, v), []);
  store = {
    get: get as typeof store.get,
    set: (s, v) => act(() => set(s as RecoilState<unknown>, v)),
  };
  return <>{children}</>;
}

/** The bar in a store holding a scan of /home/u; marks are set after mounting (it clears them). */
function renderBar(marked: string[], beside?: ReactNode) {
  const view = render(
    <RecoilRoot initializeState={({ set }) => set(rootAtom, tree())}>
      <Probe />
      {beside}
      <TrashBar />
    </RecoilRoot>,
  );
  store.set(markedAtom, marked);
  return view;
}

function outcome(trashed: string[], failed: TrashOutcome["failed"] = [], bytes = 0): TrashOutcome {
  return { trashed, trashed_bytes: bytes, failed };
}

const bar = () => screen.queryByRole("region", { name: t("trash.barLabel") });
const moveButton = () => within(bar()!).getByRole("button", { name: t("trash.moveButton") });
const dialog = () => screen.queryByRole("dialog");
const dialogTitle = () => dialog()?.querySelector("h2")?.textContent ?? null;

async function clickAsync(el: HTMLElement) {
  await act(async () => {
    fireEvent.click(el);
  });
}

async function confirm(tick = false) {
  const d = screen.getByRole("dialog");
  if (tick) fireEvent.click(within(d).getByRole("checkbox"));
  await clickAsync(within(d).getByRole("button", { name: t("trash.moveButton") }));
}

let track: MockInstance<typeof AnalyticsClient.track>;
beforeEach(() => {
  track = vi.spyOn(AnalyticsClient, "track");
  api.requestReview.mockResolvedValue(undefined);
  api.trashItems.mockImplementation(async (paths: string[]) => outcome(paths, [], 1000 * MB));
  // A move restarts the page's tree poll, which reads the back end's tree
  // without what moved.
  api.treeGet.mockImplementation(async () => treeStateAnswer(without(tree(), movedSoFar()), { completed: true }));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  api.trashItems.mockReset();
  api.requestReview.mockReset();
  api.treeGet.mockReset();
  localStorage.clear();
});

const actions = () =>
  track.mock.calls.filter(([name]) => name === "action_clicked").map(([, props]) => (props as { action: string }).action);

describe("trash bar", () => {
  it("counts only marks that are still in the tree", () => {
    renderBar(["/home/u/old.iso", "/home/u/gone"]);
    expect(within(bar()!).getByText(t("trash.count", { count: 1 }))).toBeInTheDocument();
    expect(within(bar()!).getByText(t("trash.size", { size: formatBytes(700 * MB) }))).toBeInTheDocument();

    store.set(markedAtom, ["/home/u/gone"]);
    expect(bar()).toBeNull();
  });

  it("confirms, moves the marked paths largest first, shows the result and the cleaned toast", async () => {
    renderBar(["/home/u/cache", "/home/u/old.iso"]);
    await clickAsync(moveButton());
    expect(dialogTitle()).toBe(t("trash.confirmTitle", { count: 2 }));
    expect(within(dialog()!).getByRole("button", { name: t("app.cancel") })).toHaveFocus();
    await confirm();

    expect(api.trashItems.mock.calls).toEqual([[["/home/u/old.iso", "/home/u/cache"]]]);
    // The scan is read again: what moved leaves the tree.
    expect(api.treeGet).toHaveBeenCalledTimes(1);
    expect(store.get(rootAtom)?.children?.map((c) => c.name)).toEqual(["logs"]);
    expect(dialogTitle()).toBe(t("trash.doneTitle", { count: 2 }));
    expect(within(dialog()!).getByText(/still take/)).toHaveTextContent(`They still take up ${formatBytes(1000 * MB)} on the disk. To delete them for good`);
    expect(screen.getByRole("status")).toHaveTextContent(t("toast.cleanedUp", { size: formatBytes(1000 * MB) }));
    expect(store.get(markedAtom)).toEqual([]);
    expect(bar()).toBeNull();
    expect(actions()).toEqual(["review_cleanup", "confirm_cleanup"]);
    expect(api.requestReview).not.toHaveBeenCalled();

    await clickAsync(within(dialog()!).getByRole("button", { name: t("trash.done") }));
    expect(dialog()).toBeNull();
    expect(api.requestReview).toHaveBeenCalledTimes(1);
    expect(readTrashFlag(SKIP_TRASH_RESULT)).toBe(false);
  });

  it("moves once when confirmed twice before the first answer", async () => {
    const reply = deferred<TrashOutcome>();
    api.trashItems.mockReturnValue(reply.promise);
    renderBar(["/home/u/cache"]);
    await clickAsync(moveButton());
    const button = within(dialog()!).getByRole("button", { name: t("trash.moveButton") });
    act(() => {
      button.click();
      button.click();
    });
    expect(api.trashItems).toHaveBeenCalledTimes(1);
    const moving = within(dialog()!).getByRole("button", { name: t("trash.moving") });
    expect(moving).toBeDisabled();
    // Cancel had the focus: it keeps it and only says it is unavailable.
    const cancel = within(dialog()!).getByRole("button", { name: t("app.cancel") });
    expect(cancel).toHaveFocus();
    expect(cancel).toHaveAttribute("aria-disabled", "true");
    expect(within(dialog()!).getByRole("checkbox")).toBeDisabled();
    // Escape is ignored while moving.
    fireEvent.keyDown(dialog()!, { key: "Escape" });
    expect(dialogTitle()).toBe(t("trash.confirmTitle", { count: 1 }));

    await act(async () => reply.resolve(outcome(["/home/u/cache"], [], 300 * MB)));
    expect(api.trashItems).toHaveBeenCalledTimes(1);
    expect(dialogTitle()).toBe(t("trash.doneTitle", { count: 1 }));
    // One item is spoken of as one.
    expect(within(dialog()!).getByText(/still take/)).toHaveTextContent(`It still takes up ${formatBytes(300 * MB)} on the disk. To delete it for good`);
  });

  it("stores the confirmation's box only when the move succeeds, and then skips the confirmation", async () => {
    api.trashItems.mockRejectedValueOnce("already moving files to the Trash");
    renderBar(["/home/u/cache", "/home/u/old.iso"]);
    await clickAsync(moveButton());
    await confirm(true);

    expect(readTrashFlag(SKIP_TRASH_CONFIRMATION)).toBe(false);
    expect(dialogTitle()).toBe(t("trash.confirmTitle", { count: 2 }));
    expect(within(dialog()!).getByRole("alert")).toHaveTextContent(t("errors.alreadyTrashing"));
    expect(store.get(markedAtom)).toEqual(["/home/u/cache", "/home/u/old.iso"]);

    // The box keeps its state while the dialog stays open.
    expect(within(dialog()!).getByRole("checkbox")).toBeChecked();
    await confirm();
    expect(readTrashFlag(SKIP_TRASH_CONFIRMATION)).toBe(true);

    await clickAsync(within(dialog()!).getByRole("button", { name: t("trash.done") }));
    store.set(markedAtom, ["/home/u/logs"]);
    await clickAsync(moveButton());
    expect(api.trashItems).toHaveBeenCalledTimes(3);
    expect(api.trashItems.mock.calls[2]).toEqual([["/home/u/logs"]]);
  });

  it("shows a failure of a move without confirmation in the error dialog", async () => {
    localStorage.setItem(SKIP_TRASH_CONFIRMATION, "true");
    api.trashItems.mockRejectedValueOnce(new Error("wait until the scan finishes"));
    renderBar(["/home/u/cache"]);
    await clickAsync(moveButton());

    expect(screen.getByRole("dialog", { name: t("app.error") })).toBeInTheDocument();
    expect(screen.getByRole("alert")).toHaveTextContent(t("errors.scanRunning"));
    expect(store.get(markedAtom)).toEqual(["/home/u/cache"]);
    await clickAsync(screen.getByRole("button", { name: t("trash.done") }));
    expect(dialog()).toBeNull();
  });

  it("cancels the confirmation by its button or by Escape", async () => {
    renderBar(["/home/u/cache"]);
    await clickAsync(moveButton());
    await clickAsync(within(dialog()!).getByRole("button", { name: t("app.cancel") }));
    expect(dialog()).toBeNull();
    await clickAsync(moveButton());
    fireEvent.keyDown(dialog()!, { key: "Escape" });
    expect(dialog()).toBeNull();
    expect(actions()).toEqual(["review_cleanup", "cancel_cleanup", "review_cleanup", "cancel_cleanup"]);
    expect(api.trashItems).not.toHaveBeenCalled();
  });

  it.each([
    {
      what: "a clean move with the result skipped: only the toast, and a review",
      skipResult: true,
      reply: outcome(["/home/u/cache"], [], 300 * MB),
      title: null,
      toast: true,
      reviewAtOnce: true,
    },
    {
      what: "a partial move lists the failures even with the result skipped",
      skipResult: true,
      reply: outcome(["/home/u/cache"], [{ path: "/home/u/old.iso", reason: { code: "changed" } }], 300 * MB),
      title: () => t("trash.doneTitle", { count: 1 }),
      toast: true,
      reviewAtOnce: false,
    },
    {
      what: "nothing moved: no toast",
      skipResult: false,
      reply: outcome([], [{ path: "/home/u/old.iso", reason: { code: "error", message: "Read-only file system" } }]),
      title: () => t("trash.noneTitle"),
      toast: false,
      reviewAtOnce: false,
    },
  ])("$what", async ({ skipResult, reply, title, toast, reviewAtOnce }) => {
    if (skipResult) localStorage.setItem(SKIP_TRASH_RESULT, "true");
    localStorage.setItem(SKIP_TRASH_CONFIRMATION, "true");
    api.trashItems.mockResolvedValueOnce(reply);
    const marked = ["/home/u/cache", "/home/u/old.iso"];
    renderBar(marked);
    await clickAsync(moveButton());

    expect(dialogTitle()).toBe(title?.() ?? null);
    // The toast is drawn and its words announced only when something moved.
    expect(document.querySelector(".cleaned-toast") !== null).toBe(toast);
    expect(screen.getByRole("status")).toHaveTextContent(toast ? formatBytes(reply.trashed_bytes) : /^$/);
    expect(api.requestReview).toHaveBeenCalledTimes(reviewAtOnce ? 1 : 0);
    for (const f of reply.failed) {
      const reason = f.reason.code === "error" ? f.reason.message : t(`trash.reason.${f.reason.code}`);
      expect(within(dialog()!).getByText(f.path).parentElement).toHaveTextContent(`${f.path} — ${reason}`);
      expect(within(dialog()!).queryByRole("checkbox")).toBeNull();
    }
    // Only what was moved is unmarked.
    expect(store.get(markedAtom)).toEqual(marked.filter((p) => !reply.trashed.includes(p)));
  });

  it("stores the result dialog's box when it closes and asks for a review then", async () => {
    renderBar(["/home/u/cache"]);
    await clickAsync(moveButton());
    await confirm();
    fireEvent.click(within(dialog()!).getByRole("checkbox"));
    fireEvent.keyDown(dialog()!, { key: "Escape" });
    expect(dialog()).toBeNull();
    expect(readTrashFlag(SKIP_TRASH_RESULT)).toBe(true);
    expect(api.requestReview).toHaveBeenCalledTimes(1);
  });
});

describe("names and paths on a right-to-left page", () => {
  it("keeps them apart from the page's direction in the list and in both dialogs", async () => {
    api.trashItems.mockResolvedValueOnce(outcome([], [{ path: "/home/u/cache", reason: { code: "changed" } }]));
    renderBar(["/home/u/cache"]);
    fireEvent.click(within(bar()!).getByRole("button", { name: t("trash.showList") }));
    const list = screen.getByRole("list", { name: t("trash.listLabel") });
    // The name in its own direction, the folder above it left to right.
    expect(isolationOf(list, "cache")).toBe("own");
    expect(isolationOf(list, "/home/u/")).toBe("ltr");

    await clickAsync(moveButton());
    expect(isolationOf(dialog()!, "/home/u/cache")).toBe("ltr");
    await confirm();
    expect(dialogTitle()).toBe(t("trash.noneTitle"));
    expect(isolationOf(dialog()!, "/home/u/cache")).toBe("ltr");
  });
});

describe("which dialog shows", () => {
  it("keeps an error inside the open confirmation", async () => {
    api.trashItems.mockRejectedValueOnce("Permission denied");
    renderBar(["/home/u/cache"]);
    await clickAsync(moveButton());
    await confirm();
    expect(screen.getAllByRole("dialog")).toHaveLength(1);
    expect(dialogTitle()).toBe(t("trash.confirmTitle", { count: 1 }));
    expect(screen.getByRole("alert")).toHaveTextContent("Permission denied");
  });

  it("shows a waiting result before an error, and the error after it", async () => {
    localStorage.setItem(SKIP_TRASH_CONFIRMATION, "true");
    api.trashItems
      .mockResolvedValueOnce(outcome([], [{ path: "/home/u/cache", reason: { code: "missing" } }]))
      .mockRejectedValueOnce("disk on fire");
    renderBar(["/home/u/cache"]);
    await clickAsync(moveButton());
    expect(dialogTitle()).toBe(t("trash.noneTitle"));
    // The bar is still there (the item stayed marked): move again, and fail.
    await clickAsync(moveButton());
    expect(screen.getAllByRole("dialog")).toHaveLength(1);
    expect(dialogTitle()).toBe(t("trash.noneTitle"));

    await clickAsync(within(dialog()!).getByRole("button", { name: t("unreadable.close") }));
    expect(dialogTitle()).toBe(t("app.error"));
    expect(screen.getByRole("alert")).toHaveTextContent("disk on fire");
  });
});

describe("marks and the bar", () => {
  it("collapses the list when its last item is unmarked from it", () => {
    renderBar(["/home/u/cache", "/home/u/logs"]);
    const toggle = within(bar()!).getByRole("button", { name: t("trash.showList") });
    expect(toggle).toHaveAttribute("aria-expanded", "false");
    fireEvent.click(toggle);
    const list = screen.getByRole("list", { name: t("trash.listLabel") });
    expect(within(list).getAllByRole("listitem").map((li) => li.title)).toEqual(["/home/u/cache", "/home/u/logs"].map(isolatePath));
    expect(within(bar()!).getByRole("button", { name: t("trash.hideList") })).toHaveAttribute("aria-expanded", "true");

    fireEvent.click(within(list).getByRole("button", { name: t("trash.unmarkItem", { name: "cache" }) }));
    fireEvent.click(screen.getByRole("button", { name: t("trash.unmarkItem", { name: "logs" }) }));
    expect(bar()).toBeNull();
    store.set(markedAtom, ["/home/u/cache"]);
    expect(within(bar()!).getByRole("button", { name: t("trash.showList") })).toHaveAttribute("aria-expanded", "false");
  });

  describe("hands focus on when the focused control goes with the bar", () => {
    beforeEach(() => onTestFinished(installFocusOwner(document.body)));
    // Stand-ins for the contents list's current row and the breadcrumb.
    const landings = (which: Landing[]) => which.map((name) => <button key={name} type="button" {...landingProps(name)}>{name}</button>);

    it.each([
      { what: "Unmark all", landings: ["contents", "breadcrumb"], lands: "contents" },
      { what: "Unmark all, with no contents list", landings: ["breadcrumb"], lands: "breadcrumb" },
      { what: "the last ×", landings: ["contents", "breadcrumb"], lands: "contents" },
      { what: "the result dialog after the bar went", landings: ["contents"], lands: "contents" },
    ] as const)("$what: to $lands", async ({ what, landings: present, lands }) => {
      renderBar(["/home/u/cache"], landings([...present]));
      if (what.startsWith("Unmark all")) {
        const clear = within(bar()!).getByRole("button", { name: t("trash.clear") });
        act(() => clear.focus());
        fireEvent.click(clear);
      } else if (what === "the last ×") {
        fireEvent.click(within(bar()!).getByRole("button", { name: t("trash.showList") }));
        const unmark = screen.getByRole("button", { name: t("trash.unmarkItem", { name: "cache" }) });
        act(() => unmark.focus());
        fireEvent.click(unmark);
      } else {
        act(() => moveButton().focus());
        await clickAsync(moveButton());
        await confirm();
        expect(bar()).toBeNull();
        fireEvent.keyDown(dialog()!, { key: "Escape" });
      }
      expect(bar()).toBeNull();
      // The owner sees the bar go after the render, before the next key.
      await act(async () => {});
      expect(screen.getByRole("button", { name: lands })).toHaveFocus();
    });

    it("leaves focus alone when it was elsewhere", () => {
      renderBar(["/home/u/cache"], landings(["contents"]));
      const clear = within(bar()!).getByRole("button", { name: t("trash.clear") });
      act(() => clear.focus());
      // jsdom says the document has lost focus once nothing holds it; a window keeps it.
      vi.spyOn(document, "hasFocus").mockReturnValue(true);
      act(() => (document.activeElement as HTMLElement).blur());
      fireEvent.click(clear);
      expect(document.activeElement).toBe(document.body);
    });
  });

  it("disables moving while sizes are computed, and still unmarks all", () => {
    renderBar(["/home/u/cache", "/home/u/old.iso"]);
    store.set(computingSizesAtom, true);
    expect(moveButton()).toBeDisabled();
    fireEvent.click(within(bar()!).getByRole("button", { name: t("trash.clear") }));
    expect(store.get(markedAtom)).toEqual([]);
    expect(actions()).toEqual(["clear_marks"]);
  });

  it("reports its height while shown and 0 once gone", () => {
    // The layout height, which a scale-in transform does not shrink.
    vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockReturnValue(58);
    renderBar(["/home/u/cache"]);
    expect(store.get(trashBarHeightAtom)).toBe(58);
    store.set(markedAtom, []);
    expect(store.get(trashBarHeightAtom)).toBe(0);
  });

  it("removes the cleaned toast after its time; a newer move restarts the time", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    localStorage.setItem(SKIP_TRASH_CONFIRMATION, "true");
    localStorage.setItem(SKIP_TRASH_RESULT, "true");
    renderBar(["/home/u/cache"]);
    await clickAsync(moveButton());
    const toast = () => document.querySelector(".cleaned-toast");
    expect(toast()).not.toBeNull();

    act(() => vi.advanceTimersByTime(CLEANED_TOAST_MS - 1000));
    store.set(markedAtom, ["/home/u/logs"]);
    await clickAsync(moveButton());
    act(() => vi.advanceTimersByTime(CLEANED_TOAST_MS - 1000));
    expect(toast()).not.toBeNull();
    expect(screen.getByRole("status")).not.toHaveTextContent(/^$/);
    act(() => vi.advanceTimersByTime(1000));
    expect(toast()).toBeNull();
    // The live region stays for the next move; only its words go.
    expect(screen.getByRole("status")).toHaveTextContent(/^$/);
  });
});

describe("requestReviewIfClean", () => {
  it.each([
    { what: "a clean move", reply: outcome(["/a"]), asks: true },
    { what: "a move with a failure", reply: outcome(["/a"], [{ path: "/b", reason: { code: "missing" } }]), asks: false },
    { what: "nothing moved", reply: outcome([]), asks: false },
  ])("$what asks for a review: $asks", async ({ reply, asks }) => {
    await requestReviewIfClean(reply);
    expect(api.requestReview).toHaveBeenCalledTimes(asks ? 1 : 0);
  });

  it("only warns when the review cannot be requested", async () => {
    api.requestReview.mockRejectedValue("no store");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await expect(requestReviewIfClean(outcome(["/a"]))).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledWith("Couldn't request an App Store review");
  });
});

describe("skip flags", () => {
  it.each([
    ["true", true],
    ["TRUE", false],
    ["1", false],
    [null, false],
  ])("%s reads as %s", (value, expected) => {
    if (value !== null) localStorage.setItem(SKIP_TRASH_RESULT, value);
    expect(readTrashFlag(SKIP_TRASH_RESULT)).toBe(expected);
  });

  it("shows both dialogs when storage cannot be used", async () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    renderBar(["/home/u/cache"]);
    await clickAsync(moveButton());
    await confirm(true);
    expect(dialogTitle()).toBe(t("trash.doneTitle", { count: 1 }));
  });
});
