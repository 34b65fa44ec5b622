// A back-end read that may be asked before any screen needs it (as the
// page's script starts), so that its answer is there by the first render.
// The early answer goes to the first screen that takes it; every later one
// asks afresh, as it would have without it.

/** A read in flight or answered: its promise, and its value once it came. */
export interface Asked<T> {
  readonly promise: Promise<T>;
  /** Set when the promise has resolved. */
  readonly answer?: { readonly value: T };
}

export class EarlyRead<T> {
  private asked: Asked<T> | null = null;

  constructor(private readonly ask: () => Promise<T>) {}

  /** Asks now, unless an early answer is already waiting to be taken. */
  start(): void {
    this.asked ??= this.track(this.ask());
  }

  /** The early answer if it has already come (it stays to be taken). */
  peek(): T | undefined {
    return this.asked?.answer?.value;
  }

  /** The early read, handed over once; without one, a fresh read. */
  take(): Asked<T> {
    const asked = this.asked ?? this.track(this.ask());
    this.asked = null;
    return asked;
  }

  private track(promise: Promise<T>): Asked<T> {
    const asked: { promise: Promise<T>; answer?: { value: T } } = { promise };
    promise.then(
      (value) => {
        asked.answer = { value };
      },
      () => {},
    );
    return asked;
  }
}
