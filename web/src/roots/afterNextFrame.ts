/**
 * Settles once the next frame has been painted: the first animation frame
 * callback runs before that frame is painted, the second once it has been.
 * A page that paints no frames (a hidden window) settles after `fallbackMs`.
 */
export function afterNextFrame(fallbackMs: number): Promise<void> {
  return new Promise((resolve) => {
    requestAnimationFrame(() => requestAnimationFrame(() => resolve()));
    setTimeout(resolve, fallbackMs);
  });
}
