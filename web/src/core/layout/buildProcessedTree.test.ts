import { describe, expect, it } from "vitest";
import { buildProcessedTree } from "./buildProcessedTree";
import type { ProcessedNode, TreeSnapshot } from "./ProcessedNode";
import { seededRandom } from "../../../test/mock/random";
import { file, folder, randomSnapshot } from "./testTrees";

const labels = { files: "Other files", items: "Smaller items" };
const build = (snap: TreeSnapshot, ignored: string[] = [], marked: string[] = []) =>
  buildProcessedTree(snap, { ignored, marked, labels, separator: "/" });

describe("splitting a folder's own size", () => {
  it.each([
    // self, files_size, hidden_size, is_file → own, "Other files", "Smaller items" (null: no group)
    { self: 100, files: 30, hidden: 50, isFile: false, own: 20, f: 30, h: 50 },
    { self: 100, files: 150, hidden: 20, isFile: false, own: 0, f: 100, h: null },
    { self: 100, files: 60, hidden: 60, isFile: false, own: 0, f: 60, h: 40 },
    { self: 100, files: 0, hidden: 0, isFile: false, own: 100, f: null, h: null },
    { self: 100, files: 0, hidden: 100, isFile: false, own: 0, f: null, h: 100 },
    { self: 500, files: 50, hidden: 20, isFile: true, own: 500, f: null, h: null },
  ])("self $self, files $files, hidden $hidden, file $isFile", ({ self, files, hidden, isFile, own, f, h }) => {
    const snap = folder("/r", self, [], {
      is_file: isFile,
      files_size: files,
      file_count: 7,
      hidden_size: hidden,
      hidden_count: 3,
    });
    const { tree, nodesByFullPath } = build(snap);
    expect(tree.self_size).toBe(own);
    const filesGroup = nodesByFullPath.get("/r\u0000other-files");
    const itemsGroup = nodesByFullPath.get("/r\u0000smaller-items");
    expect(filesGroup?.self_size ?? null).toBe(f);
    expect(itemsGroup?.self_size ?? null).toBe(h);
    if (filesGroup) expect(filesGroup).toMatchObject({ total_size: f, file_count: 7, group: "files", name: "Other files" });
    if (itemsGroup) expect(itemsGroup).toMatchObject({ total_size: h, file_count: 3, group: "items", name: "Smaller items" });
    expect(tree.displaySize).toBe(self);
    expect(tree.total_size).toBe(self);
  });

  it("treats absent folded fields as 0", () => {
    const snap: TreeSnapshot = { ...folder("/r", 80), files_size: undefined, hidden_size: undefined, hidden_count: undefined, file_count: undefined };
    const { tree } = build(snap);
    expect(tree).toMatchObject({ self_size: 80, displaySize: 80, files_size: 0, hidden_size: 0, hidden_count: 0, file_count: 0 });
    expect(tree.children).toEqual([]);
  });
});

describe("paths", () => {
  it.each([
    { root: "/", child: "/bin", grand: "/bin/sh", group: "/\u0000other-files" },
    { root: "/home/u", child: "/home/u/bin", grand: "/home/u/bin/sh", group: "/home/u\u0000other-files" },
    { root: "/home/u/", child: "/home/u/bin", grand: "/home/u/bin/sh", group: "/home/u/\u0000other-files" },
  ])("root $root", ({ root, child, grand, group }) => {
    const snap = folder(root, 10, [folder("bin", 5, [file("sh", 200)])], { files_size: 10, file_count: 1 });
    const { tree, nodesByFullPath } = build(snap);
    expect(tree.fullPath).toBe(root);
    expect(tree.parent).toBeNull();
    expect(nodesByFullPath.get(child)?.parent).toBe(tree);
    expect(nodesByFullPath.get(grand)?.name).toBe("sh");
    expect(nodesByFullPath.get(group)?.parent).toBe(tree);
    expect([...nodesByFullPath.keys()].some((p) => p.includes("//"))).toBe(false);
  });
});

describe("hidden and marked", () => {
  const snap = () =>
    folder("/r", 10, [
      folder("a", 30, [folder("b", 40, [], { files_size: 40, file_count: 2 })], { hidden_size: 30, hidden_count: 1 }),
      folder("c", 20),
    ]);

  it("a hidden folder and everything below it draw as 0 but stay in the map", () => {
    const { tree, nodesByFullPath } = build(snap(), ["/r/a"]);
    for (const path of ["/r/a", "/r/a/b", "/r/a\u0000smaller-items", "/r/a/b\u0000other-files"]) {
      const node = nodesByFullPath.get(path);
      expect(node, path).toBeDefined();
      expect(node).toMatchObject({ ignored: true, displaySize: 0 });
    }
    expect(nodesByFullPath.get("/r/a")?.total_size).toBe(70);
    expect(nodesByFullPath.get("/r/c")).toMatchObject({ ignored: false, displaySize: 20 });
    expect(tree.displaySize).toBe(30);
    expect(tree.total_size).toBe(100);
  });

  it("marking a folder marks every descendant, groups included, and nothing beside it", () => {
    const { tree, nodesByFullPath } = build(snap(), [], ["/r/a"]);
    for (const path of ["/r/a", "/r/a/b", "/r/a\u0000smaller-items", "/r/a/b\u0000other-files"]) {
      expect(nodesByFullPath.get(path)?.marked, path).toBe(true);
    }
    expect(tree.marked).toBe(false);
    expect(nodesByFullPath.get("/r/c")?.marked).toBe(false);
    expect(tree.displaySize).toBe(100);
  });

  it("matches hidden and marked paths exactly", () => {
    const { nodesByFullPath } = build(snap(), ["/r/a/"], ["/R/c"]);
    expect(nodesByFullPath.get("/r/a")?.ignored).toBe(false);
    expect(nodesByFullPath.get("/r/c")?.marked).toBe(false);
  });
});

it("puts the groups after the real children, files before items", () => {
  const snap = folder("/r", 50, [folder("z", 5), folder("a", 5)], {
    files_size: 20,
    file_count: 4,
    hidden_size: 30,
    hidden_count: 2,
  });
  const { tree, nodesByFullPath } = build(snap);
  expect(tree.children.map((c) => c.name)).toEqual(["z", "a", "Other files", "Smaller items"]);
  expect([...nodesByFullPath.keys()]).toEqual(["/r", "/r/z", "/r/a", "/r\u0000other-files", "/r\u0000smaller-items"]);
});

describe("on random snapshots", () => {
  it.each([1, 2, 3, 4, 5])("seed %i: the size identities hold and every node is in the map", (seed) => {
    const random = seededRandom(seed);
    const snap = randomSnapshot(random, 400, 8, 12);
    let count = 0;
    const countSnap = (s: TreeSnapshot): void => {
      count += 1;
      s.children?.forEach(countSnap);
    };
    countSnap(snap);

    const { tree, nodesByFullPath } = build(snap);
    const real = [...nodesByFullPath.values()].filter((n) => n.group === undefined);
    expect(real).toHaveLength(count);
    // Nothing hidden: the drawn bytes are the back end's totals.
    for (const node of real) {
      expect(node.displaySize, node.fullPath).toBe(node.total_size);
    }
    const check = (node: ProcessedNode) => {
      const sum = node.self_size + node.children.reduce((s, c) => s + c.displaySize, 0);
      expect(node.displaySize).toBe(node.ignored ? 0 : sum);
      expect(node.self_size).toBeGreaterThanOrEqual(0);
      node.children.forEach((c) => {
        expect(c.parent).toBe(node);
        check(c);
      });
    };
    check(tree);

    // Hiding one subtree removes exactly its bytes from every ancestor.
    const victim = real[Math.floor(random() * (real.length - 1)) + 1];
    const hidden = build(snap, [victim.fullPath]);
    expect(hidden.tree.displaySize).toBe(tree.displaySize - victim.total_size);
  });
});
