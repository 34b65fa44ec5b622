import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import { deferred, type Deferred } from "../../test/unit/deferred";
import { installFakeShell, type FakeShell } from "../../test/unit/fakeShell";

// The page must see the shell before any module under test reads it.
let shell: FakeShell = installFakeShell();

await import("../i18n/i18n");
const { UpdateCard } = await import("./UpdateCard");
const { websiteAddress } = await import("../settings/links");

type CheckReply = Record<string, unknown> | "fail" | "hold";
type Step =
  | ["nextCheck", CheckReply] // what the next update_check answers
  | ["after", number] // let this many ms pass
  | ["menu"] // the menu's "check-for-updates"
  | ["click", string] // a button by its name
  | ["nextDownload", "hold" | "fail"]
  | ["progress", number, number | null]
  | ["downloadEnds", "ok" | "fail"]
  | ["nextRestart", "fail"]
  | ["release", CheckReply] // answers the oldest held check
  | ["card", string | null, (string | null)?] // data-kind (null: no card) and the percent text, if any
  | ["bar", number | null] // the progress bar's value
  | ["calls", string, Array<Record<string, unknown>>]
  | ["callCount", string, number];

const available = (version: string, extra: Record<string, unknown> = {}) => ({
  status: "available",
  version,
  current: "1.0.2",
  dismissed: false,
  in_place: true,
  ...extra,
});
const upToDate = { status: "up_to_date", current: "1.0.2" };


let checkQueue: CheckReply[];
let heldChecks: Deferred[];
let downloadMode: "hold" | "fail" | null;
let heldDownload: Deferred | null;
let channelId: number | null;
let restartFails: boolean;

function answerShell() {
  shell.answers.update_check = () => {
    const next = checkQueue.shift();
    if (next === undefined) throw new Error("update_check called without a scripted answer");
    if (next === "fail") return Promise.reject("update_check_failed");
    if (next === "hold") {
      const d = deferred();
      heldChecks.push(d);
      return d.promise;
    }
    return next;
  };
  shell.answers.update_download = (args) => {
    channelId = (args.onProgress as { id: number }).id;
    if (downloadMode === "fail") return Promise.reject("update_failed");
    const d = deferred();
    heldDownload = d;
    return d.promise;
  };
  shell.answers.update_restart = () => (restartFails ? Promise.reject("restart refused") : null);
}

async function settle(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function settleCheck(d: Deferred, reply: CheckReply) {
  if (reply === "fail") d.reject("update_check_failed");
  else d.resolve(reply);
}

async function run(step: Step) {
  switch (step[0]) {
    case "nextCheck":
      checkQueue.push(step[1]);
      return;
    case "after":
      return settle(step[1]);
    case "menu":
      act(() => shell.deliver("check-for-updates", null));
      return settle();
    case "click":
      fireEvent.click(screen.getByRole("button", { name: step[1] }));
      return settle();
    case "nextDownload":
      downloadMode = step[1];
      return;
    case "progress":
      act(() => window.__QUILLMERE_IPC__!.runCallback(channelId!, { downloaded: step[1], total: step[2] }));
      return settle();
    case "downloadEnds":
      if (step[1] === "ok") heldDownload!.resolve(null);
      else heldDownload!.reject("update_failed");
      return settle();
    case "nextRestart":
      restartFails = true;
      return;
    case "release": {
      const d = heldChecks.shift();
      if (!d) throw new Error("no check is held");
      settleCheck(d, step[1]);
      return settle();
    }
    case "card": {
      const card = document.querySelector<HTMLElement>(".update-card");
      expect(card?.dataset.kind ?? null).toBe(step[1]);
      if (step.length > 2) {
        expect(card?.querySelector(".update-card-percent")?.textContent ?? null).toBe(step[2] ?? null);
      }
      return;
    }
    case "bar": {
      const bar = screen.getByRole("progressbar", { name: "Download progress" });
      expect(bar.getAttribute("aria-valuenow")).toBe(step[1] === null ? null : String(step[1]));
      return;
    }
    case "calls":
      expect(shell.callsOf(step[1])).toEqual(step[2]);
      return;
    case "callCount":
      expect(shell.callsOf(step[1])).toHaveLength(step[2]);
      return;
  }
}

beforeEach(() => {
  vi.useFakeTimers();
  shell = installFakeShell();
  checkQueue = [];
  heldChecks = [];
  downloadMode = "hold";
  heldDownload = null;
  channelId = null;
  restartFails = false;
  answerShell();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const automatic = { manual: false };
const manual = { manual: true };

// Gets a download going from an available in-place update found at 5 s.
const downloading: Step[] = [
  ["nextCheck", available("1.2.0")],
  ["after", 5_000],
  ["click", "Update and restart"],
];

const scenarios: Array<[string, Step[]]> = [
  [
    "an update found in place shows the available card 5 s after mounting",
    [
      ["nextCheck", available("1.2.0")],
      ["after", 4_999],
      ["card", null],
      ["callCount", "update_check", 0],
      ["after", 1],
      ["card", "available"],
      ["calls", "update_check", [automatic]],
    ],
  ],
  [
    "closing the available card dismisses it: hourly checks stay silent, the menu's check shows it",
    [
      ["nextCheck", available("1.2.0")],
      ["after", 5_000],
      ["click", "Close"],
      ["card", null],
      ["calls", "update_dismiss", [{ version: "1.2.0" }]],
      ["nextCheck", available("1.2.0", { dismissed: true })],
      ["after", 3_600_000],
      ["card", null],
      ["nextCheck", "hold"],
      ["menu"],
      ["card", "checking"],
      ["release", available("1.2.0", { dismissed: true })],
      ["card", "available"],
      ["calls", "update_check", [automatic, automatic, manual]],
    ],
  ],
  [
    "automatic checks do nothing while a card shows, and run hourly",
    [
      ["nextCheck", available("1.2.0")],
      ["after", 5_000],
      ["after", 3_600_000],
      ["callCount", "update_check", 1],
      ["click", "Close"],
      ["nextCheck", upToDate],
      ["after", 3_600_000],
      ["card", null],
      ["callCount", "update_check", 2],
    ],
  ],
  [
    "the menu's check with nothing new shows up to date for 4 s",
    [
      ["nextCheck", upToDate],
      ["menu"],
      ["card", "upToDate"],
      ["after", 3_999],
      ["card", "upToDate"],
      ["after", 1],
      ["card", null],
    ],
  ],
  [
    "a newer up-to-date card is not hidden by the earlier one's timer",
    [
      ["nextCheck", upToDate],
      ["menu"],
      ["after", 2_000],
      ["nextCheck", upToDate],
      ["menu"],
      ["after", 2_000],
      ["card", "upToDate"],
      ["after", 2_000],
      ["card", null],
    ],
  ],
  [
    "an up-to-date card replaced by another card does not take it down",
    [
      ["nextCheck", upToDate],
      ["menu"],
      ["after", 1_000],
      ["nextCheck", available("1.2.0")],
      ["menu"],
      ["after", 10_000],
      ["card", "available"],
    ],
  ],
  [
    "an automatic check with nothing new, not due or disabled shows nothing",
    [
      ["nextCheck", upToDate],
      ["after", 5_000],
      ["card", null],
      ["nextCheck", { status: "not_due" }],
      ["after", 3_600_000],
      ["nextCheck", { status: "disabled" }],
      ["after", 3_600_000],
      ["card", null],
      ["callCount", "update_check", 3],
    ],
  ],
  [
    "the menu's check answered not due removes the card",
    [
      ["nextCheck", { status: "not_due" }],
      ["menu"],
      ["card", null],
    ],
  ],
  [
    "an update that cannot be installed in place shows manual; Download opens the web site and keeps the card",
    [
      ["nextCheck", available("1.2.0", { in_place: false })],
      ["after", 5_000],
      ["card", "manual"],
      ["click", "Download"],
      ["card", "manual"],
      ["calls", "open_path", [{ path: websiteAddress }]],
      ["callCount", "update_dismiss", 0],
      ["click", "Close"],
      ["calls", "update_dismiss", [{ version: "1.2.0" }]],
    ],
  ],
  [
    "a download of unknown size shows no percent and an empty bar until it ends",
    [
      ...downloading,
      ["card", "downloading", null],
      ["bar", null],
      ["progress", 4_096, null],
      ["card", "downloading", null],
      ["progress", 8_192, 0],
      ["card", "downloading", null],
      ["bar", null],
      ["downloadEnds", "ok"],
      ["card", "ready"],
    ],
  ],
  [
    "a download of known size shows whole percent steps, never above 100",
    [
      ...downloading,
      ["card", "downloading", null],
      ["progress", 0, 3_000],
      ["card", "downloading", "0%"],
      ["progress", 1_000, 3_000],
      ["card", "downloading", "33%"],
      ["bar", 33],
      ["progress", 2_999, 3_000],
      ["card", "downloading", "99%"],
      ["progress", 3_000, 3_000],
      ["card", "downloading", "100%"],
      ["progress", 3_500, 3_000],
      ["card", "downloading", "100%"],
      ["downloadEnds", "ok"],
      ["card", "ready"],
      ["calls", "update_download", [{ onProgress: expect.anything() }]],
    ],
  ],
  [
    "a failed download turns the card to manual",
    [...downloading, ["progress", 10, 100], ["downloadEnds", "fail"], ["card", "manual"]],
  ],
  [
    "a download refused at once turns the card to manual",
    [["nextDownload", "fail"], ...downloading, ["card", "manual"]],
  ],
  [
    "a failed restart turns the card to manual and a new download can start",
    [
      ...downloading,
      ["downloadEnds", "ok"],
      ["nextRestart", "fail"],
      ["click", "Restart now"],
      ["callCount", "update_restart", 1],
      ["card", "manual"],
      // The pin is gone: the menu's check reaches the back end again.
      ["nextCheck", available("1.2.0")],
      ["menu"],
      ["card", "available"],
    ],
  ],
  [
    "the menu's check that fails shows failed; Try again checks again",
    [
      ["nextCheck", "fail"],
      ["menu"],
      ["card", "failed"],
      ["nextCheck", available("1.2.0")],
      ["click", "Try again"],
      ["card", "available"],
      ["calls", "update_check", [manual, manual]],
    ],
  ],
  [
    "a failed automatic check shows nothing",
    [
      ["nextCheck", "fail"],
      ["after", 5_000],
      ["card", null],
    ],
  ],
  [
    "checks that answer after a download was pinned are ignored, failures included",
    [
      ["nextCheck", "hold"],
      ["nextCheck", "hold"],
      ["after", 5_000], // automatic check, held
      ["menu"], // requested check, held
      ["card", "checking"],
      ["release", available("1.2.0")], // the automatic one answers
      ["card", "available"],
      ["click", "Update and restart"],
      ["card", "downloading"],
      ["release", "fail"],
      ["card", "downloading"],
      ["progress", 50, 100],
      ["card", "downloading", "50%"],
    ],
  ],
  [
    "a check answering up to date after a pin does not replace the download",
    [
      ["nextCheck", "hold"],
      ["nextCheck", "hold"],
      ["after", 5_000],
      ["menu"],
      ["release", available("1.2.0")],
      ["click", "Update and restart"],
      ["release", upToDate],
      ["card", "downloading"],
      ["after", 5_000],
      ["card", "downloading"],
    ],
  ],
  [
    "the menu's check during a download shows the download as it stands",
    [
      ...downloading,
      ["progress", 25, 100],
      ["menu"],
      ["card", "downloading", "25%"],
      ["callCount", "update_check", 1],
    ],
  ],
  [
    "Later hides the ready card; automatic checks stay silent and the menu brings it back",
    [
      ...downloading,
      ["downloadEnds", "ok"],
      ["click", "Later"],
      ["card", null],
      ["after", 3_600_000],
      ["card", null],
      ["menu"],
      ["card", "ready"],
      ["callCount", "update_check", 1],
      ["callCount", "update_dismiss", 0],
      ["click", "Restart now"],
      ["callCount", "update_restart", 1],
    ],
  ],
];

describe("update card", () => {
  it.each(scenarios)("%s", async (_, steps) => {
    render(<UpdateCard />);
    await settle();
    for (const step of steps) await run(step);
  });

  it("stops checking and listening when removed", async () => {
    const view = render(<UpdateCard />);
    await settle();
    expect(shell.callsOf("plugin:event|listen")).toEqual([
      expect.objectContaining({ event: "check-for-updates" }),
    ]);
    view.unmount();
    await settle(2 * 3_600_000);
    expect(shell.callsOf("update_check")).toEqual([]);
    expect(shell.callsOf("plugin:event|unlisten")).toHaveLength(1);
  });

  it("a listening that is set up after removal is undone at once", async () => {
    const listening = deferred();
    type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
    const invoke = window.__QUILLMERE_IPC__!.invoke as Mock<Invoke>;
    const plain = invoke.getMockImplementation()!;
    invoke.mockImplementation((cmd: string, args?: Record<string, unknown>) =>
      cmd === "plugin:event|listen" ? listening.promise.then(() => plain(cmd, args)) : plain(cmd, args),
    );
    const view = render(<UpdateCard />);
    view.unmount();
    listening.resolve(null);
    await settle();
    shell.deliver("check-for-updates", null);
    await settle();
    expect(shell.callsOf("update_check")).toEqual([]);
    expect(shell.callsOf("plugin:event|unlisten")).toHaveLength(1);
  });

  it("the downloading and ready cards have no close button; the others do", async () => {
    checkQueue.push(available("1.2.0"));
    render(<UpdateCard />);
    await settle(5_000);
    expect(screen.getByRole("button", { name: "Close" })).toBeInTheDocument();
    expect(screen.getByRole("region", { name: "New version available" })).toHaveTextContent(
      "Quillmere 1.2.0 is ready. You have 1.0.2.",
    );
    fireEvent.click(screen.getByRole("button", { name: "Update and restart" }));
    await settle();
    expect(screen.getByRole("region", { name: "Downloading Quillmere 1.2.0" })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Close" })).toBeNull();
    heldDownload!.resolve(null);
    await settle();
    expect(screen.getByRole("region", { name: "Update ready" })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Close" })).toBeNull();
  });
});
