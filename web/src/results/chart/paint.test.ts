import { describe, expect, it } from "vitest";
import { isolatePath } from "../../ui/bidi";
import { tooltipText } from "./paint";
import { file, folder, processed } from "./testTree";

describe("arc tooltip", () => {
  const tree = processed(
    folder("/r", 0, [
      folder("a", 0, [file("x", 2048)], { files_size: 0 }),
      folder("many", 600, [], { hidden_size: 600, hidden_count: 1 }),
      folder("few", 300, [], { files_size: 300, file_count: 2 }),
      folder("locked", 0, [], { unreadable: true, unreadable_count: 1 }),
    ]),
  );
  // Paths are isolated left to right, so a right-to-left tooltip keeps "/r/a" whole.
  const p = isolatePath;
  it.each([
    { path: "/r/a", text: `${p("/r/a")}\n\n2 kB` },
    { path: "/r/a/x", text: `${p("/r/a/x")}\n\n2 kB` },
    { path: "/r/many\u0000smaller-items", text: `1 smaller item in ${p("/r/many")}\n\n600 bytes` },
    { path: "/r/few\u0000other-files", text: `2 smaller files in ${p("/r/few")}\n\n300 bytes` },
    { path: "/r/locked", text: `${p("/r/locked")}\n\nSize unknown. This marker does not represent measured disk space.` },
  ])("$path", ({ path, text }) => {
    expect(tooltipText(tree.nodesByKey.get(path)!)).toBe(text);
  });
});
