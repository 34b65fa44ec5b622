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

/**
 * Takes a subscription still being set up and answers, at once, the function
 * that undoes it: now when it is in place, else as soon as it is. A failure
 * to subscribe goes to `onError`.
 */
export function untilRemoved(pending: Promise<UnlistenFn>, onError: (e: unknown) => void): UnlistenFn {
  let removed = false;
  let stop: UnlistenFn | undefined;
  pending.then(
    (un) => {
      if (removed) un();
      else stop = un;
    },
    onError,
  );
  return () => {
    removed = true;
    const un = stop;
    stop = undefined;
    un?.();
  };
}

/**
 * Listens like `listen`, but answers the unlisten function at once; events
 * that arrive after it was called, while the listener is still being set up
 * or taken down, are not handed on.
 */
export function listenUntilRemoved<T>(
  event: string,
  handler: (e: Event<T>) => void,
  onError: (e: unknown) => void,
): UnlistenFn {
  let removed = false;
  const stop = untilRemoved(
    listen<T>(event, (e) => {
      if (!removed) handler(e);
    }),
    onError,
  );
  return () => {
    removed = true;
    stop();
  };
}

/** Like listen, but only for the first event. */
export async function once<T>(event: string, handler: (e: Event<T>) => void): Promise<UnlistenFn> {
  // The handler may run before listen answers: the stop is read when it runs.
  const state: { unlisten?: UnlistenFn; fired: boolean } = { fired: false };
  state.unlisten = await listen<T>(event, (e) => {
    if (state.fired) return;
    state.fired = true;
    state.unlisten?.();
    handler(e);
  });
  return state.unlisten;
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
