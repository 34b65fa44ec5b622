import { describe, expect, it } from "vitest";
import { readPart, rowsOfThisPart } from "../e2e/part";

describe("a browser file's rows spread over entries", () => {
  const rows = Array.from({ length: 11 }, (_, i) => i);

  it.each([1, 2, 3, 5, 11, 12])("%i parts together take every row once", (parts) => {
    const taken = Array.from({ length: parts }, (_, k) => rowsOfThisPart(rows, `${k + 1}/${parts}`)).flat();
    expect(taken.sort((a, b) => a - b)).toEqual(rows);
  });

  it("takes every row without a part", () => {
    expect(rowsOfThisPart(rows, undefined)).toEqual(rows);
    expect(rowsOfThisPart(rows, "")).toEqual(rows);
  });

  it.each(["0/2", "3/2", "1/0", "2", "1/2/3", "a/b", " 1/2", "-1/2"])("refuses %j rather than run a wrong share", (text) => {
    expect(() => readPart(text)).toThrow(/QUILLMERE_E2E_PART/);
  });
});
