import { describe, expect, it } from "vitest";
import { addMark } from "./marking";
import { isInside, isSameOrInside, overlapsAny } from "./paths";

describe("isInside", () => {
  it.each([
    ["/a/b", "/a", true],
    ["/a/b/c", "/a", true],
    ["/a", "/a", false],
    ["/a/bc", "/a/b", false],
    ["/a/b", "/a/bc", false],
    ["/a", "/a/b", false],
    ["/bin", "/", true],
    ["/", "/", false],
    ["/a/b", "/a/", true],
    ["/a/", "/a", false], // the folder itself written with a trailing separator
    ["/A/b", "/a", false],
    ["/a\u0000other-files", "/a", false],
  ])("%s inside %s: %s", (path, base, expected) => {
    expect(isInside(path, base, "/")).toBe(expected);
  });
});

describe("isSameOrInside", () => {
  it.each([
    ["/a", "/a", "/", true],
    ["/a/b", "/a", "/", true],
    ["/a/bc", "/a/b", "/", false],
    ["/", "/", "/", true],
    ["C:\\Users", "C:\\", "\\", true],
    ["C:\\", "C:\\", "\\", true],
    ["D:\\x", "C:\\", "\\", false],
  ])("%s within %s (separator %s): %s", (path, base, separator, expected) => {
    expect(isSameOrInside(path, base, separator)).toBe(expected);
  });
});

describe("overlapsAny", () => {
  it.each([
    ["/a/b", ["/x", "/a/b"], true],
    ["/a/b/c", ["/a"], true],
    ["/a", ["/a/b"], true],
    ["/a/bc", ["/a/b"], false],
    ["/a", [], false],
  ])("%s against %j: %s", (path, list, expected) => {
    expect(overlapsAny(path, list, "/")).toBe(expected);
  });
});

describe("marks never nest", () => {
  it.each([
    { marked: [], add: "/a", result: ["/a"] },
    { marked: ["/a/b"], add: "/a/b/c", result: ["/a/b"] },
    { marked: ["/a/b"], add: "/a/b", result: ["/a/b"] },
    { marked: ["/a/b", "/x"], add: "/a", result: ["/x", "/a"] },
    { marked: ["/a/b", "/a/c", "/a/bc"], add: "/a/b", result: ["/a/b", "/a/c", "/a/bc"] },
    { marked: ["/a/bc"], add: "/a/b", result: ["/a/bc", "/a/b"] },
    { marked: ["/x/y"], add: "/", result: ["/"] },
  ])("$add onto $marked", ({ marked, add, result }) => {
    expect(addMark(marked, add)).toEqual(result);
  });

  it("keeps the same list when nothing changes, so subscribers do not re-render", () => {
    const marked = ["/a"];
    expect(addMark(marked, "/a/b")).toBe(marked);
  });
});
