// The IPC global the desktop shell injects into its own pages, and the
// primitives over it: invoke, callbacks and per-call channels.

export interface IpcGlobal {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  transformCallback(fn: (payload: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  runCallback(id: number, payload: unknown): void;
}

declare global {
  interface Window {
    __QUILLMERE_IPC__?: IpcGlobal;
  }
}

export function ipc(): IpcGlobal | undefined {
  return typeof window === "undefined" ? undefined : window.__QUILLMERE_IPC__;
}

/** True inside the desktop shell (the IPC global is present). */
export function isShell(): boolean {
  return ipc() !== undefined;
}

/**
 * Calls a command with a JSON argument object. Resolves with the command's
 * JSON answer; rejects with its error text (a string).
 */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const g = ipc();
  if (!g) return Promise.reject("the desktop shell is not available");
  return g.invoke(cmd, args) as Promise<T>;
}

export function transformCallback<T>(fn: (payload: T) => void, once = false): number {
  const g = ipc();
  if (!g) throw new Error("the desktop shell is not available");
  return g.transformCallback(fn as (payload: unknown) => void, once);
}

/**
 * A per-call channel: pass it among a command's arguments; the command's
 * messages arrive at `onmessage` in the order it sent them.
 */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};

  constructor(onmessage?: (message: T) => void) {
    if (onmessage) this.onmessage = onmessage;
    this.id = transformCallback<T>((message) => this.onmessage(message));
  }

  /** Stops delivery; later messages are dropped. */
  close(): void {
    ipc()?.unregisterCallback(this.id);
  }

  toJSON(): { __channel: number } {
    return { __channel: this.id };
  }
}
