// Events from the back end and between windows.
import { invoke, ipc, transformCallback } from "./ipc";

export interface Event<T> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void;

/** Listens to `event` from any window or the back end. */
export async function listen<T>(event: string, handler: (e: Event<T>) => void): Promise<UnlistenFn> {
  const callback = transformCallback<Event<T>>(handler);
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", { event, handler: callback });
  } catch (err) {
    ipc()?.unregisterCallback(callback);
    throw err;
  }
  return () => {
    ipc()?.unregisterCallback(callback);
    void unlisten(event, eventId).catch(() => {});
  };
}

/** Like listen, but only for the first event. */
export async function once<T>(event: string, handler: (e: Event<T>) => void): Promise<UnlistenFn> {
  let unlistenFn: UnlistenFn | undefined;
  let fired = false;
  unlistenFn = await listen<T>(event, (e) => {
    if (fired) return;
    fired = true;
    unlistenFn?.();
    handler(e);
  });
  return unlistenFn;
}

export function unlisten(event: string, eventId: number): Promise<void> {
  return invoke<void>("plugin:event|unlisten", { event, eventId });
}

/** Sends `event` to every window, the sender's included. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke<void>("plugin:event|emit", { event, payload: payload ?? null });
}

/** Sends `event` to the window labelled `target` only. */
export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return invoke<void>("plugin:event|emit_to", { target, event, payload: payload ?? null });
}
