// A stand-in for the desktop shell's IPC global, recording every command and
// delivering events to the callbacks pages register.
import { vi } from "vitest";

export interface FakeShell {
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  /** Answers for commands, by name; a function may throw to reject. */
  answers: Record<string, (args: Record<string, unknown>) => unknown>;
  /** Delivers `payload` as event `name` to every listener of it. */
  deliver(name: string, payload: unknown): void;
  callsOf(cmd: string): Array<Record<string, unknown>>;
  remove(): void;
}

export function installFakeShell(): FakeShell {
  const callbacks = new Map<number, (p: unknown) => void>();
  const listeners: Array<{ event: string; handler: number; id: number }> = [];
  let next = 1;
  const shell: FakeShell = {
    calls: [],
    answers: {},
    deliver(name, payload) {
      for (const l of listeners.filter((x) => x.event === name)) {
        callbacks.get(l.handler)?.({ event: name, id: l.id, payload });
      }
    },
    callsOf(cmd) {
      return shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    },
    remove() {
      delete window.__QUILLMERE_IPC__;
    },
  };
  window.__QUILLMERE_IPC__ = {
    invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
      shell.calls.push({ cmd, args });
      if (cmd === "plugin:event|listen") {
        const id = next++;
        listeners.push({ event: args.event as string, handler: args.handler as number, id });
        return id;
      }
      if (cmd === "plugin:event|unlisten") {
        const i = listeners.findIndex((l) => l.id === args.eventId);
        if (i >= 0) listeners.splice(i, 1);
        return null;
      }
      const answer = shell.answers[cmd];
      return answer ? answer(args) : null;
    }),
    transformCallback(fn: (p: unknown) => void) {
      const id = next++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id: number) {
      callbacks.delete(id);
    },
    runCallback(id: number, payload: unknown) {
      callbacks.get(id)?.(payload);
    },
  };
  return shell;
}

/** A controllable "(prefers-color-scheme: dark)" query. */
export function installColorScheme(dark: boolean) {
  const changeListeners = new Set<() => void>();
  const query = {
    matches: dark,
    media: "(prefers-color-scheme: dark)",
    addEventListener: (_: string, cb: () => void) => changeListeners.add(cb),
    removeEventListener: (_: string, cb: () => void) => changeListeners.delete(cb),
  };
  window.matchMedia = ((q: string) =>
    q === query.media ? query : { matches: false, media: q, addEventListener() {}, removeEventListener() {} }) as never;
  return {
    set(next: boolean) {
      query.matches = next;
      for (const cb of [...changeListeners]) cb();
    },
  };
}
