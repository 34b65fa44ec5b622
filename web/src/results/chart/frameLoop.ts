// One animation-frame loop shared by every moving part of the chart, so that
// thousands of morphing arcs cost one frame callback rather than one timer
// each. The clock is injectable: tests step frames by hand.

export interface Clock {
  now(): number;
  requestFrame(callback: (time: number) => void): number;
  cancelFrame(handle: number): void;
}

export const browserClock: Clock = {
  now: () => performance.now(),
  requestFrame: (cb) => requestAnimationFrame(cb),
  cancelFrame: (h) => cancelAnimationFrame(h),
};

/** A frame task: called with the frame time, answers whether to run again next frame. */
export type FrameTask = (time: number) => boolean;

export class FrameLoop {
  private tasks = new Set<FrameTask>();
  private handle = 0;
  /** This frame's tasks, refilled every frame rather than copied anew. */
  private readonly running: FrameTask[] = [];

  constructor(readonly clock: Clock = browserClock) {}

  now(): number {
    return this.clock.now();
  }

  /** Runs the task from the next frame on until it answers false; returns its cancel. */
  add(task: FrameTask): () => void {
    this.tasks.add(task);
    this.schedule();
    return () => this.remove(task);
  }

  remove(task: FrameTask): void {
    this.tasks.delete(task);
    if (this.tasks.size === 0 && this.handle !== 0) {
      this.clock.cancelFrame(this.handle);
      this.handle = 0;
    }
  }

  /** Calls fn once on the next frame. */
  nextFrame(fn: (time: number) => void): () => void {
    return this.add((time) => {
      fn(time);
      return false;
    });
  }

  /** Calls fn on the first frame at least ms after now. */
  after(ms: number, fn: () => void): () => void {
    const due = this.now() + ms;
    return this.add((time) => {
      if (time < due) return true;
      fn();
      return false;
    });
  }

  get pending(): number {
    return this.tasks.size;
  }

  private schedule(): void {
    if (this.handle === 0 && this.tasks.size > 0) {
      this.handle = this.clock.requestFrame(this.frame);
    }
  }

  private frame = (time: number): void => {
    this.handle = 0;
    // Tasks added while this frame runs wait for the next one.
    // A frame run from inside a task (a test's clock) gets its own list.
    const running = this.running.length === 0 ? this.running : [];
    for (const task of this.tasks) running.push(task);
    for (let i = 0; i < running.length; i++) {
      const task = running[i];
      if (!this.tasks.has(task)) continue;
      let again = false;
      try {
        again = task(time);
      } catch (e) {
        // One failing task must not stall every other animation.
        console.error(e);
      }
      if (!again) this.tasks.delete(task);
    }
    running.length = 0;
    this.schedule();
  };
}

/** A clock for tests: frames run only when stepped. */
export class ManualClock implements Clock {
  time = 0;
  private callbacks = new Map<number, (time: number) => void>();
  private nextHandle = 1;

  now(): number {
    return this.time;
  }

  requestFrame(callback: (time: number) => void): number {
    const h = this.nextHandle++;
    this.callbacks.set(h, callback);
    return h;
  }

  cancelFrame(handle: number): void {
    this.callbacks.delete(handle);
  }

  get waiting(): boolean {
    return this.callbacks.size > 0;
  }

  /** Advances the time by ms and runs the frames that were requested. */
  step(ms = 16): void {
    this.time += ms;
    const due = [...this.callbacks.values()];
    this.callbacks.clear();
    for (const cb of due) cb(this.time);
  }

  /** Steps frames until nothing is requested or the limit is reached. */
  run(ms: number, frame = 16): void {
    const end = this.time + ms;
    while (this.waiting && this.time < end) this.step(Math.min(frame, end - this.time));
  }
}

let shared: FrameLoop | null = null;

/** The page's loop (created on first use so tests can install their own). */
export function sharedLoop(): FrameLoop {
  shared ??= new FrameLoop();
  return shared;
}

export function setSharedLoop(loop: FrameLoop | null): void {
  shared = loop;
}
