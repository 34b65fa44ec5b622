import { afterEach, describe, expect, it, vi } from "vitest";
import {
  AnalyticsClient,
  browserTransport,
  createAnalyticsClient,
  shellTransport,
  type AnalyticsTransport,
} from "./AnalyticsClient";

afterEach(() => {
  delete window.__QUILLMERE_IPC__;
  vi.restoreAllMocks();
});

function fakeShell(answer: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>) {
  const invoke = vi.fn(answer);
  window.__QUILLMERE_IPC__ = {
    invoke,
    transformCallback: () => 0,
    unregisterCallback: () => undefined,
    runCallback: () => undefined,
  };
  return invoke;
}

describe("the analytics client", () => {
  it("sends each event as analytics_track with the event's name and properties", () => {
    const invoke = fakeShell(() => Promise.resolve(null));
    const client = createAnalyticsClient(shellTransport);
    client.track("action_clicked", { screen: "results", action: "rescan" });
    client.track("app_started");
    client.screen("start");
    expect(invoke.mock.calls).toEqual([
      ["analytics_track", { event: { name: "action_clicked", properties: { screen: "results", action: "rescan" } } }],
      ["analytics_track", { event: { name: "app_started", properties: {} } }],
      ["analytics_track", { event: { name: "screen_viewed", properties: { screen: "start" } } }],
    ]);
  });

  it("track swallows a refusal, a missing shell and a throwing transport", async () => {
    const rejection = vi.fn();
    window.addEventListener("unhandledrejection", rejection);
    fakeShell(() => Promise.reject("invalid args `event` for command `analytics_track`"));
    expect(() => createAnalyticsClient(shellTransport).track("x")).not.toThrow();
    delete window.__QUILLMERE_IPC__;
    expect(() => createAnalyticsClient(shellTransport).track("x")).not.toThrow();
    const throwing: AnalyticsTransport = {
      ...browserTransport,
      send: () => {
        throw new Error("at the call");
      },
    };
    expect(() => createAnalyticsClient(throwing).track("x")).not.toThrow();
    await new Promise((r) => setTimeout(r, 0));
    window.removeEventListener("unhandledrejection", rejection);
    expect(rejection).not.toHaveBeenCalled();
  });

  it("status and setEnabled reach their commands and pass failures on", async () => {
    const invoke = fakeShell((cmd) =>
      cmd === "analytics_status"
        ? Promise.resolve({ enabled: true, configured: true })
        : Promise.reject("couldn't save analytics preference"),
    );
    const client = createAnalyticsClient(shellTransport);
    await expect(client.status()).resolves.toEqual({ enabled: true, configured: true });
    await expect(client.setEnabled(false)).rejects.toBe("couldn't save analytics preference");
    expect(invoke).toHaveBeenLastCalledWith("analytics_set_enabled", { enabled: false });
  });

  it("outside the shell sends nothing and reports analytics as not configured", async () => {
    const client = createAnalyticsClient(browserTransport);
    const invoke = fakeShell(() => Promise.resolve(null));
    client.track("app_started");
    await expect(client.status()).resolves.toEqual({ configured: false, enabled: false });
    await expect(client.setEnabled(true)).resolves.toBeUndefined();
    expect(invoke).not.toHaveBeenCalled();
  });

  it("the page's client is the browser one when the page loaded without the shell", async () => {
    await expect(AnalyticsClient.status()).resolves.toEqual({ configured: false, enabled: false });
  });
});
