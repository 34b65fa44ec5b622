import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { IpcGlobal } from "../shell/ipc";

type Notifications = typeof import("./notifications");

// The shell's IPC global, recording each call; `answers` decides the reply.
let calls: { cmd: string; args: unknown }[];
let answers: Record<string, () => Promise<unknown>>;
function fakeIpc(): IpcGlobal {
  return {
    invoke: (cmd, args) => {
      calls.push({ cmd, args });
      const answer = answers[cmd];
      return answer ? answer() : Promise.resolve(null);
    },
    transformCallback: () => 0,
    unregisterCallback: () => {},
    runCallback: () => {},
  };
}

/** Loads the module afresh, in the shell or in an ordinary browser. */
async function load(inShell: boolean): Promise<Notifications> {
  vi.resetModules();
  if (inShell) window.__QUILLMERE_IPC__ = fakeIpc();
  else delete window.__QUILLMERE_IPC__;
  const module = await import("./notifications");
  // From here on every shell call is recorded, so browser mode's silence shows.
  window.__QUILLMERE_IPC__ = fakeIpc();
  return module;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  calls = [];
  answers = {};
});
afterEach(() => {
  delete window.__QUILLMERE_IPC__;
  delete window.__QUILLMERE_E2E_NOTIFY_PERMISSION__;
});

describe("in the shell", () => {
  it.each([
    ["notification_permission", "getNotificationPermission", () => Promise.resolve("granted"), "granted"],
    ["notification_permission", "getNotificationPermission", () => Promise.resolve("denied"), "denied"],
    ["notification_permission", "getNotificationPermission", () => Promise.reject("no service"), "unknown"],
    ["notification_permission", "getNotificationPermission", () => Promise.resolve(42), "unknown"],
    ["request_notification_permission", "requestNotificationPermission", () => Promise.resolve("granted"), "granted"],
    ["request_notification_permission", "requestNotificationPermission", () => Promise.reject(new Error("x")), "unknown"],
  ] as const)("%s answered by %s gives the permission", async (cmd, fn, answer, expected) => {
    const n = await load(true);
    answers[cmd] = answer;
    await expect(n[fn]()).resolves.toBe(expected);
    expect(calls.map((c) => c.cmd)).toEqual([cmd]);
  });

  it("sends no notification while the window has the focus", async () => {
    const n = await load(true);
    answers["plugin:window|is_focused"] = () => Promise.resolve(true);
    await n.notifyScanFinished("Scan finished", "It took 1 minute");
    expect(calls.map((c) => c.cmd)).toEqual(["plugin:window|is_focused"]);
  });

  it("sends the notification when another window has the focus", async () => {
    const n = await load(true);
    answers["plugin:window|is_focused"] = () => Promise.resolve(false);
    await n.notifyScanFinished("Scan finished", "It took 1 minute");
    expect(calls).toEqual([
      { cmd: "plugin:window|is_focused", args: {} },
      { cmd: "send_scan_notification", args: { title: "Scan finished", body: "It took 1 minute" } },
    ]);
  });

  it.each([
    ["the focus query rejects", { "plugin:window|is_focused": () => Promise.reject("no window") }],
    ["the focus query throws", { "plugin:window|is_focused": () => { throw new Error("gone"); } }],
    ["the notification fails", { "plugin:window|is_focused": () => Promise.resolve(false), send_scan_notification: () => Promise.reject("no daemon") }],
  ])("swallows the failure when %s", async (_n, failing) => {
    const n = await load(true);
    Object.assign(answers, failing);
    await expect(n.notifyScanFinished("t", "b")).resolves.toBeUndefined();
  });

  it.each([
    [0, { status: "normal", progress: 0 }],
    [42.6, { status: "normal", progress: 43 }],
    [100, { status: "normal", progress: 100 }],
    [140, { status: "normal", progress: 100 }],
    [null, { status: "none" }],
  ])("shows taskbar progress %s as %j", async (percent, value) => {
    const n = await load(true);
    n.setTaskbarProgress(percent);
    expect(calls).toEqual([{ cmd: "plugin:window|set_progress_bar", args: { value } }]);
  });

  it("drops failed taskbar updates and the refused settings page without waiting or rejecting", async () => {
    const n = await load(true);
    answers["plugin:window|set_progress_bar"] = () => Promise.reject("no taskbar");
    answers["open_notification_settings"] = () => Promise.reject("unsupported");
    expect(n.setTaskbarProgress(10)).toBeUndefined();
    expect(n.openNotificationSettings()).toBeUndefined();
    // An unhandled rejection here would fail the run.
    await settle();
    expect(calls.map((c) => c.cmd)).toEqual(["plugin:window|set_progress_bar", "open_notification_settings"]);
  });
});

describe("in an ordinary browser", () => {
  it("answers prompt, or the test's permission, and grants any request", async () => {
    const n = await load(false);
    await expect(n.getNotificationPermission()).resolves.toBe("prompt");
    window.__QUILLMERE_E2E_NOTIFY_PERMISSION__ = "denied";
    await expect(n.getNotificationPermission()).resolves.toBe("denied");
    await expect(n.requestNotificationPermission()).resolves.toBe("granted");
    expect(calls).toEqual([]);
  });

  it("never notifies, opens settings or touches the taskbar", async () => {
    const n = await load(false);
    answers["plugin:window|is_focused"] = () => Promise.resolve(false);
    await n.notifyScanFinished("t", "b");
    n.openNotificationSettings();
    n.setTaskbarProgress(50);
    n.setTaskbarProgress(null);
    await settle();
    expect(calls).toEqual([]);
  });
});
