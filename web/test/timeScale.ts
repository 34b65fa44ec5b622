// The page's tests stretch every deadline by the same factor as the native
// tests (test::scaled in tests/support/eventually.h): the build's own
// (CTest sets QUILLMERE_BUILD_TIME_SCALE, 5 in an AddressSanitizer build,
// 8 in a ThreadSanitizer one) times QUILLMERE_TEST_TIME_SCALE from the
// environment, for a machine busier than the limits were written for. A
// limit is written as on a quiet machine; a hang still misses it.

/** A positive number in the variable, or 1. */
function factor(name: string): number {
  const text = process.env[name];
  if (text === undefined || text.trim() === "") return 1;
  const n = Number(text);
  return Number.isFinite(n) && n > 0 ? n : 1;
}

/** The factor every deadline is stretched by, read afresh: a test may set the variable before it opens a page. */
export function timeScale(): number {
  return factor("QUILLMERE_BUILD_TIME_SCALE") * factor("QUILLMERE_TEST_TIME_SCALE");
}

/** `ms` stretched by timeScale(), in whole milliseconds. */
export function scaled(ms: number): number {
  return Math.round(ms * timeScale());
}
