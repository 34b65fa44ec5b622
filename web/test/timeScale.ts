// The page's tests stretch every deadline by the same factor as the native
// tests (test::scaled in tests/support/eventually.h): the build's own
// (CTest sets QUILLMERE_BUILD_TIME_SCALE, 5 in an AddressSanitizer build,
// 8 in a ThreadSanitizer one) times QUILLMERE_TEST_TIME_SCALE from the
// environment, for a machine busier than the limits were written for. A
// limit is written as on a quiet machine; a hang still misses it.

export interface ScaleReading {
  factor: number;
  /** The text was there but is no factor, so 1 stands in for it. */
  warns: boolean;
}

/**
 * A factor's text as every reader of it takes it (CTest's limits, the native
 * tests and these, each against tests/support/time_scale_cases.json): a
 * positive decimal below a million with at most three decimals, blanks
 * around it allowed. Anything else is 1 and warns; unset or blank, 1.
 */
export function readTimeScale(text: string | undefined): ScaleReading {
  if (text === undefined || /^[ \t]*$/.test(text)) return { factor: 1, warns: false };
  const m = /^[ \t]*(?:(\d+)(?:\.(\d{0,3}))?|\.(\d{1,3}))[ \t]*$/.exec(text);
  const whole = (m?.[1] ?? "").replace(/^0+/, "");
  if (!m || whole.length > 6) return { factor: 1, warns: true };
  const permille = Number(whole || "0") * 1000 + Number((m[2] ?? m[3] ?? "").padEnd(3, "0"));
  return permille > 0 ? { factor: permille / 1000, warns: false } : { factor: 1, warns: true };
}

/** Values already warned about: the factor is read afresh at every deadline. */
const warned = new Set<string>();

function factor(name: string): number {
  const text = process.env[name];
  const { factor, warns } = readTimeScale(text);
  if (warns && !warned.has(`${name}=${text}`)) {
    warned.add(`${name}=${text}`);
    console.warn(`${name}=${JSON.stringify(text)} is not a positive decimal below a million with at most three decimals: the factor stays 1`);
  }
  return factor;
}

/** The factor every deadline is stretched by, read afresh: a test may set the variable before it opens a page. */
export function timeScale(): number {
  return factor("QUILLMERE_BUILD_TIME_SCALE") * factor("QUILLMERE_TEST_TIME_SCALE");
}

/** `ms` stretched by timeScale(), in whole milliseconds. */
export function scaled(ms: number): number {
  return Math.round(ms * timeScale());
}
