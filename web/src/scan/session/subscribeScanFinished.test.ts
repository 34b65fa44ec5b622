import { afterEach, describe, expect, it, vi } from "vitest";
import type { IpcGlobal } from "../../shell/ipc";

/** A stand-in for the shell's IPC global: callbacks by id, listen answered by hand. */
function fakeIpc() {
  const callbacks = new Map<number, (payload: unknown) => void>();
  let nextId = 1;
  const listens: Array<{ event: unknown; handler: unknown; answer: (id: number) => void }> = [];
  const invoke = vi.fn((cmd: string, args: Record<string, unknown> = {}) => {
    if (cmd === "plugin:event|listen") {
      return new Promise((resolve) => listens.push({ event: args.event, handler: args.handler, answer: resolve }));
    }
    return Promise.resolve(null);
  });
  const global: IpcGlobal = {
    invoke,
    transformCallback: (fn) => {
      const id = nextId++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback: (id) => void callbacks.delete(id),
    runCallback: (id, payload) => callbacks.get(id)?.(payload),
  };
  const fire = () => listens.forEach((l) => callbacks.get(l.handler as number)?.({ event: "scan-finished", id: 1, payload: null }));
  return { global, invoke, listens, callbacks, fire };
}

afterEach(() => {
  delete window.__QUILLMERE_IPC__;
  vi.resetModules();
});

async function load() {
  return (await import("./subscribeScanFinished")).subscribeScanFinished;
}

describe("subscribeScanFinished", () => {
  it("in the shell calls back on each scan-finished until unsubscribed", async () => {
    const ipc = fakeIpc();
    window.__QUILLMERE_IPC__ = ipc.global;
    const subscribe = await load();
    const callback = vi.fn();
    const unsubscribe = subscribe(callback);
    expect(ipc.listens.map((l) => l.event)).toEqual(["scan-finished"]);
    ipc.listens[0].answer(7);
    await Promise.resolve();
    ipc.fire();
    ipc.fire();
    expect(callback).toHaveBeenCalledTimes(2);
    unsubscribe();
    ipc.fire();
    expect(callback).toHaveBeenCalledTimes(2);
    await vi.waitFor(() => expect(ipc.invoke).toHaveBeenCalledWith("plugin:event|unlisten", { event: "scan-finished", eventId: 7 }));
  });

  it("unsubscribing before the listener is in place removes it once it is", async () => {
    const ipc = fakeIpc();
    window.__QUILLMERE_IPC__ = ipc.global;
    const subscribe = await load();
    const callback = vi.fn();
    subscribe(callback)();
    ipc.listens[0].answer(3);
    await vi.waitFor(() => expect(ipc.invoke).toHaveBeenCalledWith("plugin:event|unlisten", { event: "scan-finished", eventId: 3 }));
    ipc.fire();
    expect(callback).not.toHaveBeenCalled();
    expect(ipc.callbacks.size).toBe(0);
  });

  it("in browser mode does not try to listen", async () => {
    // Without the shell a listen attempt would fail and be logged.
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const subscribe = await load();
    const unsubscribe = subscribe(vi.fn());
    await new Promise((r) => setTimeout(r, 0));
    unsubscribe();
    expect(warn).not.toHaveBeenCalled();
    warn.mockRestore();
  });
});
