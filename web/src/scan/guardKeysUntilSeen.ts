// The start screen's keys wait until a person could have seen the screen.

/**
 * How long the start screen is drawn before a key acts on it. The control
 * that opens it (New scan, Back to start) is often pressed twice in a row,
 * 50 to 250 ms apart, and a person needs a few hundred ms to see that the
 * screen has changed at all: a key before that was meant for the screen
 * before.
 */
export const START_KEYS_AFTER_MS = 500;

/** The keys that act on the screen: its controls' Enter and Space, and its window-wide Enter and Escape. */
const ACTING_KEYS = new Set(["Enter", " ", "Escape"]);

export interface KeysUntilSeen {
  /** Whether the screen takes no part in this key: it came before the screen had been seen, or is held since. */
  early(e: KeyboardEvent): boolean;
  stop(): void;
}

/**
 * From the screen's first frame until it has been shown for
 * START_KEYS_AFTER_MS, by the page's clock, an acting key is early: a
 * control in the screen does not take it (the browser's click from a key is
 * its default, prevented here), and the screen's window-wide keys ignore it.
 * A key that went down early stays early, its repeats included, until it is
 * let go. Layers drawn over the screen (the marked-items bar, dialogs) keep
 * their keys, and a pointer is never held back: it acts where the user aims
 * at what they see.
 */
export function guardKeysUntilSeen(screen: () => Element | null): KeysUntilSeen {
  let shownAt: number | null = null;
  const frame = requestAnimationFrame(() => {
    shownAt = performance.now();
  });
  // The acting keys that went down once the screen had been seen, until let go.
  const held = new Set<string>();
  const early = new WeakSet<Event>();
  const onKeyDown = (e: KeyboardEvent) => {
    if (!ACTING_KEYS.has(e.key)) return;
    if (!e.repeat) {
      if (shownAt !== null && performance.now() - shownAt >= START_KEYS_AFTER_MS) held.add(e.key);
      else held.delete(e.key);
    }
    if (held.has(e.key)) return;
    early.add(e);
    if (e.target instanceof Node && screen()?.contains(e.target)) e.preventDefault();
  };
  const onKeyUp = (e: KeyboardEvent) => held.delete(e.key);
  // At the window as the key sets out, before any handler of the page sees it.
  window.addEventListener("keydown", onKeyDown, true);
  window.addEventListener("keyup", onKeyUp, true);
  return {
    early: (e) => early.has(e),
    stop: () => {
      cancelAnimationFrame(frame);
      window.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("keyup", onKeyUp, true);
    },
  };
}
