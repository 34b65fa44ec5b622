// @vitest-environment node
// The page tests' reading of QUILLMERE_TEST_TIME_SCALE against the table
// that CTest's reading and the native tests' are tested with too.
import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, it, vi } from "vitest";
import { readTimeScale, timeScale } from "../timeScale";

interface Row {
  value: string | null;
  factor: number;
  warns: boolean;
}

const table = resolve(dirname(fileURLToPath(import.meta.url)), "../../../tests/support/time_scale_cases.json");
const { cases } = JSON.parse(readFileSync(table, "utf8")) as { cases: Row[] };

describe("the time scale's reading", () => {
  it.each(cases.map((row) => [row.value === null ? "(unset)" : JSON.stringify(row.value), row] as const))("%s", (_, row) => {
    expect(readTimeScale(row.value ?? undefined)).toEqual({ factor: row.factor, warns: row.warns });
  });
});

describe("timeScale()", () => {
  afterEach(() => {
    vi.unstubAllEnvs();
    vi.restoreAllMocks();
  });

  it("multiplies the build's factor by the environment's, and warns once about a value it cannot read", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.stubEnv("QUILLMERE_BUILD_TIME_SCALE", "5");
    vi.stubEnv("QUILLMERE_TEST_TIME_SCALE", "1.5");
    expect(timeScale()).toBe(7.5);
    expect(warn).not.toHaveBeenCalled();
    vi.stubEnv("QUILLMERE_TEST_TIME_SCALE", "1e1");
    expect(timeScale()).toBe(5);
    expect(timeScale()).toBe(5);
    expect(warn).toHaveBeenCalledOnce();
    expect(warn.mock.calls[0][0]).toContain('QUILLMERE_TEST_TIME_SCALE="1e1"');
  });
});
