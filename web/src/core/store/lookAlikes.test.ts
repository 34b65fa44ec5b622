import { describe, expect, it } from "vitest";
import type { TreeSnapshot } from "../layout";
import { file, folder } from "../layout/testTrees";
import { settleLookAlikes } from "./lookAlikes";

const P = "Photos\uFFFD";
const Q = "Q\uFFFD";
const twin = (node: TreeSnapshot, bytes: string): TreeSnapshot => ({ ...node, name_bytes: bytes });
// Under /h: A and B read alike; X holds the look-alikes Q; L reads like nothing.
const tree = (root = "/h") =>
  folder(root, 0, [
    twin(folder(P, 0, [folder("sub", 10)]), "aa"),
    twin(folder(P, 0, [file("b.raw", 5)]), "bb"),
    folder("X", 0, [twin(folder(Q, 0, [folder("deep", 1)]), "01"), twin(folder(Q, 0), "02"), folder("Y", 3)]),
    folder("L", 5),
  ]);
const settle = (stack: string[], root = tree()) => settleLookAlikes(root, stack, [], "/");

describe("the zoom stack against a tree whose items read alike", () => {
  it.each([
    { what: "a look-alike and a folder in it, by their bytes", stack: [`/h/${P}\u0000aa`, `/h/${P}\u0000aa/sub`], to: null, back: null },
    { what: "lone folders", stack: ["/h/X", "/h/X/Y"], to: null, back: null },
    { what: "a look-alike that is gone, while others read so", stack: [`/h/${P}\u0000cc`], to: null, back: null },
    { what: "a group's key", stack: ["/h/X\u0000other-files"], to: null, back: null },
    { what: "a text that now reads like two", stack: [`/h/${P}`], to: [], back: `/h/${P}` },
    { what: "a folder inside it, opened straight from the root", stack: [`/h/${P}/sub`], to: [], back: `/h/${P}` },
    { what: "a folder inside look-alikes deeper down", stack: [`/h/X/${Q}/deep`], to: ["/h/X"], back: `/h/X/${Q}` },
    { what: "the same, the holding folder open before it", stack: ["/h/X", `/h/X/${Q}/deep`], to: ["/h/X"], back: `/h/X/${Q}` },
  ])("$what", ({ stack, to, back }) => {
    const settled = settle(stack);
    if (to === null) expect(settled.stack).toBe(stack);
    else expect(settled.stack).toEqual(to);
    expect(settled.notice?.back ?? null).toBe(back);
    // Each of these still has its look-alikes: renaming one is the way out.
    if (back !== null) expect(settled.notice?.alike).toBe(true);
  });

  it("a look-alike's key, when the one that reads so is alone and sent without bytes, can't be told: back to the root", () => {
    const alone = folder("/", 0, [folder(P, 0, [folder("sub", 1)]), folder("L", 1)]);
    expect(settle([`/${P}\u0000aa`, `/${P}\u0000aa/sub`], alone)).toEqual({ stack: [], marked: [], notice: { back: `/${P}`, unmarked: [], alike: false } });
    // The text alone still finds it.
    expect(settle([`/${P}`, `/${P}/sub`], alone).notice).toBeNull();
  });
});

it("takes off the marks that read like two items, itself or a folder on the way, and keeps the rest in order", () => {
  const marked = ["/h/L", `/h/${P}`, "/h/gone", `/h/${P}/sub`, "/h/X/Y"];
  const settled = settleLookAlikes(tree(), [], marked, "/");
  expect(settled.marked).toEqual(["/h/L", "/h/gone", "/h/X/Y"]);
  expect(settled.notice).toEqual({ back: null, unmarked: [`/h/${P}`, `/h/${P}/sub`], alike: true });
  const kept = ["/h/L", "/h/X/Y"];
  expect(settleLookAlikes(tree(), [], kept, "/").marked).toBe(kept);
});
