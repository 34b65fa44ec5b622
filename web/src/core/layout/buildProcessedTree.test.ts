import { describe, expect, it } from "vitest";
import { twinKey } from "../twins";
import { buildProcessedTree } from "./buildProcessedTree";
import { keyPath, type ProcessedNode, type TreeSnapshot } from "./ProcessedNode";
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
    const { tree, nodesByKey } = build(snap);
    expect(tree.self_size).toBe(own);
    const filesGroup = nodesByKey.get("/r\u0000other-files");
    const itemsGroup = nodesByKey.get("/r\u0000smaller-items");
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
    const { tree, nodesByKey } = build(snap);
    expect(tree.fullPath).toBe(root);
    expect(tree.parent).toBeNull();
    expect(nodesByKey.get(child)?.parent).toBe(tree);
    expect(nodesByKey.get(grand)?.name).toBe("sh");
    expect(nodesByKey.get(group)?.parent).toBe(tree);
    expect([...nodesByKey.keys()].some((p) => p.includes("//"))).toBe(false);
  });
});

describe("hidden and marked", () => {
  const snap = () =>
    folder("/r", 10, [
      folder("a", 30, [folder("b", 40, [], { files_size: 40, file_count: 2 })], { hidden_size: 30, hidden_count: 1 }),
      folder("c", 20),
    ]);

  it("a hidden folder and everything below it draw as 0 but stay in the map", () => {
    const { tree, nodesByKey } = build(snap(), ["/r/a"]);
    for (const path of ["/r/a", "/r/a/b", "/r/a\u0000smaller-items", "/r/a/b\u0000other-files"]) {
      const node = nodesByKey.get(path);
      expect(node, path).toBeDefined();
      expect(node).toMatchObject({ ignored: true, displaySize: 0 });
    }
    expect(nodesByKey.get("/r/a")?.total_size).toBe(70);
    expect(nodesByKey.get("/r/c")).toMatchObject({ ignored: false, displaySize: 20 });
    expect(tree.displaySize).toBe(30);
    expect(tree.total_size).toBe(100);
  });

  it("marking a folder marks every descendant, groups included, and nothing beside it", () => {
    const { tree, nodesByKey } = build(snap(), [], ["/r/a"]);
    for (const path of ["/r/a", "/r/a/b", "/r/a\u0000smaller-items", "/r/a/b\u0000other-files"]) {
      expect(nodesByKey.get(path)?.marked, path).toBe(true);
    }
    expect(tree.marked).toBe(false);
    expect(nodesByKey.get("/r/c")?.marked).toBe(false);
    expect(tree.displaySize).toBe(100);
  });

  it("matches hidden and marked paths exactly", () => {
    const { nodesByKey } = build(snap(), ["/r/a/"], ["/R/c"]);
    expect(nodesByKey.get("/r/a")?.ignored).toBe(false);
    expect(nodesByKey.get("/r/c")?.marked).toBe(false);
  });
});

it("puts the groups after the real children, files before items", () => {
  const snap = folder("/r", 50, [folder("z", 5), folder("a", 5)], {
    files_size: 20,
    file_count: 4,
    hidden_size: 30,
    hidden_count: 2,
  });
  const { tree, nodesByKey } = build(snap);
  expect(tree.children.map((c) => c.name)).toEqual(["z", "a", "Other files", "Smaller items"]);
  expect([...nodesByKey.keys()]).toEqual(["/r", "/r/z", "/r/a", "/r\u0000other-files", "/r\u0000smaller-items"]);
});

describe("items that read alike", () => {
  const P = "Photos\uFFFD";
  /** A child as the back end sends one that reads like a sibling: with its name's bytes. */
  const twin = (node: TreeSnapshot, bytes: string): TreeSnapshot => ({ ...node, name_bytes: bytes });
  // Each shape: the snapshot, then which paths must name no item (they read like two).
  const shapes = [
    {
      what: "two folders beside each other, each with a file of the same name",
      snap: folder("/h", 0, [twin(folder(P, 0, [file("a.jpg", 300)]), "aa"), twin(folder(P, 0, [file("a.jpg", 100)]), "bb"), folder("Docs", 50)]),
      alike: [`/h/${P}`, `/h/${P}/a.jpg`],
    },
    {
      what: "a file beside a folder",
      snap: folder("/h", 0, [twin(file(P, 300), "aa"), twin(folder(P, 0, [file("b.jpg", 100)]), "bb")]),
      alike: [`/h/${P}`, `/h/${P}/b.jpg`],
    },
    {
      what: "three of a name, one with small files",
      snap: folder("/h", 0, [twin(folder(P, 30, [], { files_size: 30, file_count: 2 }), "aa"), twin(file(P, 20), "bb"), twin(file(P, 10), "cc")]),
      alike: [`/h/${P}`, `/h/${P}\u0000other-files`],
    },
    {
      what: "twins deep down, inside a lone folder",
      snap: folder("/", 0, [folder("home", 0, [twin(folder(P, 0, [folder("x", 30)]), "aa"), twin(folder(P, 0, [folder("y", 10)]), "bb")])]),
      alike: [`/home/${P}`, `/home/${P}/x`, `/home/${P}/y`],
    },
    {
      what: "one whose look-alike is too small to be listed",
      snap: folder("/h", 0, [twin(folder(P, 0, [file("a.jpg", 300)]), "aa"), folder("Docs", 50)]),
      alike: [`/h/${P}`, `/h/${P}/a.jpg`],
    },
    {
      what: "two sent without their bytes (told apart by place only)",
      snap: folder("/h", 0, [folder(P, 0, [file("a.jpg", 300)]), folder(P, 0, [file("a.jpg", 100)])]),
      alike: [`/h/${P}`, `/h/${P}/a.jpg`],
    },
  ];

  it.each(shapes)("$what: every item has a key of its own, and a path that reads like two names neither", ({ snap, alike }) => {
    const { tree, nodesByKey, readAlike } = build(snap);
    const all: ProcessedNode[] = [];
    const walk = (n: ProcessedNode) => {
      all.push(n);
      n.children.forEach(walk);
    };
    walk(tree);
    expect(new Set(all.map((n) => n.key)).size).toBe(all.length);
    expect(nodesByKey.size).toBe(all.length);
    for (const node of all) {
      expect(nodesByKey.get(node.key)).toBe(node);
      expect(keyPath(node.key)).toBe(node.fullPath);
      expect(node.readsAlike, node.key).toBe(alike.includes(node.fullPath));
      // A lone path is its own key: the text finds its item.
      if (!node.readsAlike) expect(node.key).toBe(node.fullPath);
    }
    for (const path of alike) expect(nodesByKey.get(path), path).toBeUndefined();
    expect([...readAlike.keys()].sort()).toEqual([...alike].sort());
    for (const [path, node] of readAlike) expect(node.fullPath).toBe(path);
  });

  it("keeps each twin's own children and sizes, and knows them by their names' bytes whatever their order", () => {
    const { tree } = build(shapes[0].snap);
    const [a, b] = tree.children;
    expect([a.key, b.key]).toEqual([twinKey(`/h/${P}`, "aa"), twinKey(`/h/${P}`, "bb")]);
    expect([a.displaySize, b.displaySize]).toEqual([300, 100]);
    expect(a.children[0].parent).toBe(a);
    expect(a.children[0].key).toBe(`${twinKey(`/h/${P}`, "aa")}/a.jpg`);
    expect(b.children[0].displaySize).toBe(100);
    // The next poll lists B first: each key stays with its item.
    const swapped = build({ ...shapes[0].snap, children: [shapes[0].snap.children![1], shapes[0].snap.children![0]] });
    expect(swapped.nodesByKey.get(a.key)?.displaySize).toBe(300);
    expect(swapped.nodesByKey.get(b.key)?.displaySize).toBe(100);
  });

  it("hides and marks neither twin by their shared text, and a lone item beside them as asked", () => {
    const snap = shapes[0].snap;
    const shared = [`/h/${P}`, `/h/${P}/a.jpg`];
    const { tree } = build(snap, [...shared, "/h/Docs"], shared);
    const [a, b, docs] = tree.children;
    for (const twin of [a, b, a.children[0], b.children[0]]) expect(twin).toMatchObject({ ignored: false, marked: false });
    expect(docs).toMatchObject({ ignored: true, displaySize: 0 });
    expect(tree.displaySize).toBe(400);
  });

  it.each([
    { key: `/h/${P}\u0000aa/a.jpg`, path: `/h/${P}/a.jpg` },
    { key: `/h/${P}\u0000636166e9\u0000other-files`, path: `/h/${P}\u0000other-files` },
    { key: `/h/${P}\u00002/x\u0000smaller-items`, path: `/h/${P}/x\u0000smaller-items` },
  ])("keyPath of $key drops the marks and keeps a group's suffix", ({ key, path }) => {
    expect(keyPath(key)).toBe(path);
  });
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

    const { tree, nodesByKey } = build(snap);
    const real = [...nodesByKey.values()].filter((n) => n.group === undefined);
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
