// The start screen's keys wait until a person could have seen the screen.

/**
 * How long the start screen is drawn before a key acts on it. The control
 * that opens it (New scan, Back to start) is often pressed twice in a row,
 * 50 to 250 ms apart, and a person needs a few hundred ms to see that the
 * screen has changed at all: a key before that was meant for the screen
 * before.
 */
export const START_KEYS_AFTER_MS = 500;

/** The keys that act on the screen: a focused control's Enter and Space, and the window-wide Enter and Escape. */
const ACTING_KEYS = new Set(["Enter", " ", "Escape"]);

/**
 * From the screen's first frame until it has been shown for
 * START_KEYS_AFTER_MS, by the page's clock, the acting keys do nothing in
 * the window: neither the window-wide keys nor a focused control's own
 * activation (the default that a key down turns into a click). A key that
 * went down before then does nothing for as long as it is held. A pointer
 * is not held back: it acts where the user aims at what they see.
 */
export function guardKeysUntilSeen(): { stop: () => void } {
  let shownAt: number | null = null;
  const frame = requestAnimationFrame(() => {
    shownAt = performance.now();
  });
  // The acting keys that went down once the screen had been seen, until released: only their repeats act.
  const held = new Set<string>();
  const onKeyDown = (e: KeyboardEvent) => {
    if (!ACTING_KEYS.has(e.key)) return;
    if (!e.repeat) {
      if (shownAt !== null && performance.now() - shownAt >= START_KEYS_AFTER_MS) held.add(e.key);
      else held.delete(e.key);
    }
    if (!held.has(e.key)) e.preventDefault();
  };
  const onKeyUp = (e: KeyboardEvent) => held.delete(e.key);
  // At the window, as the key sets out: the page's handlers and the browser's own find it taken.
  window.addEventListener("keydown", onKeyDown, true);
  window.addEventListener("keyup", onKeyUp, true);
  return {
    stop: () => {
      cancelAnimationFrame(frame);
      window.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("keyup", onKeyUp, true);
    },
  };
}
