// @vitest-environment node
// The mock back end must answer like the back end, or browser tests prove
// nothing: consistent snapshots, scans that finish, trash that changes the tree.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { TrashOutcome, TreeSnapshot, TreeStateJson } from "../../src/api/types";
import type { AiResultSet } from "../../src/ai/types";
import { aiScenario, basicScenario, failingScanScenario } from "../mock/scenario";
import { replyWaits, startMockServer, type MockServer } from "../mock/server";
import { dir, file } from "../mock/tree";

let mock: MockServer;
// A page folder, and beside it a file the server must never hand out.
const base = mkdtempSync(join(tmpdir(), "mock-dist-"));
const dist = join(base, "page");
mkdirSync(join(dist, "assets"), { recursive: true });
writeFileSync(join(dist, "index.html"), "<!doctype html><title>page</title>");
writeFileSync(join(dist, "assets", "app.js"), "console.log(1)");
writeFileSync(join(base, "secret.txt"), "outside");

beforeAll(async () => {
  mock = await startMockServer({ port: 0, dist });
});
afterAll(async () => {
  await mock.close();
  rmSync(base, { recursive: true, force: true });
});
beforeEach(() => mock.setScenario(basicScenario()));

async function call(command: string, method = "GET", body?: string): Promise<{ status: number; text: string }> {
  const r = await fetch(`${mock.url}/${command}`, { method, body });
  return { status: r.status, text: await r.text() };
}
const json = async <T>(command: string, method = "GET", body?: string): Promise<T> => {
  const r = await call(command, method, body);
  expect(r.status, r.text).toBe(200);
  return JSON.parse(r.text) as T;
};

function checkIdentities(node: TreeSnapshot): void {
  const childTotals = node.children.reduce((s, c) => s + c.total_size, 0);
  expect(node.total_size, node.name).toBe(node.self_size + childTotals);
  expect(node.unreadable_count).toBe(node.children.reduce((s, c) => s + c.unreadable_count, node.unreadable ? 1 : 0));
  node.children.forEach(checkIdentities);
}

describe("a scan", () => {
  it("is null before it starts, builds over the scenario's polls, then completes", async () => {
    expect(await json("tree_get")).toBeNull();
    expect(await json("scan_progress_bytes")).toBe(0);
    await json("tree_initialize", "POST", "/home/user");
    const states: TreeStateJson[] = [];
    const progress: number[] = [];
    for (let i = 0; i < basicScenario().pollsToComplete + 2; i++) {
      states.push((await json<TreeStateJson>("tree_get"))!);
      progress.push(await json<number>("scan_progress_bytes"));
    }
    const n = basicScenario().pollsToComplete;
    expect(states.map((s) => s.completed)).toEqual([...Array<boolean>(n).fill(false), true, true]);
    states.forEach((s) => checkIdentities(s.tree));
    expect(progress).toEqual([...progress].sort((a, b) => a - b));
    const done = states[n];
    expect(progress[n]).toBe(done.tree.total_size);
    expect(done.tree.name).toBe("/home/user");
    expect(done.scan_measurements?.unreadable_count).toBe(done.tree.unreadable_count);
    // The storage probe finishes one poll after the scan.
    expect([done.storage_pending, states[n + 1].storage_pending]).toEqual([true, false]);
    const storage = states[n + 1].storage!;
    expect(storage.used_bytes).toBe(storage.capacity_bytes - storage.free_bytes);
    expect(storage.scanned_bytes).toBe(done.tree.total_size);
  });

  it("ends in the scenario's failure", async () => {
    mock.setScenario(failingScanScenario());
    await json("tree_initialize", "POST", "/srv");
    let state: TreeStateJson | null = null;
    for (let i = 0; i < 5 && !state?.completed; i++) state = await json<TreeStateJson>("tree_get");
    expect(state).toMatchObject({ completed: true, error_reason: "permission_denied", error_os_code: 13, storage: null });
    expect(state!.error).toContain("Permission denied");
  });

  it.each([
    ["a refused path", "/does/not/exist", "path doesn't exist"],
    ["no path", undefined, "path doesn't exist"],
  ])("refuses to start with %s", async (_n, body, text) => {
    expect(await call("tree_initialize", "POST", body)).toEqual({ status: 500, text });
    expect(await json("tree_get")).toBeNull();
  });

  it("refuses a rescan before any scan and while one runs", async () => {
    expect((await call("tree_rescan_subtree", "POST")).text).toBe("nothing has been scanned yet");
    await json("tree_initialize", "POST", "/home/user");
    expect((await call("tree_rescan_subtree", "POST")).text).toBe("a scan is already running");
  });
});

describe("the trash", () => {
  async function scanned(): Promise<TreeStateJson> {
    mock.setScenario({ ...basicScenario(), pollsToComplete: 0, storage: null });
    await json("tree_initialize", "POST", "/home/user");
    return (await json<TreeStateJson>("tree_get"))!;
  }

  it.each([
    ["the scan root", "/home/user", { code: "scan_root" }],
    ["a path outside the scan", "/etc/passwd", { code: "not_in_scan" }],
    ["an item of the scan", "/home/user/Videos/talk.mp4", null],
  ])("checks %s", async (_n, path, refusal) => {
    await scanned();
    expect(await json("trash_check", "POST", path)).toEqual(refusal);
  });

  it("refuses paths that read like two items, and a path through one, as the back end does", async () => {
    const P = "Photos\uFFFD";
    const tree = dir("home", [dir(P, [file("a.raw", 3)]), dir(P, [file("a.raw", 1)]), dir("Docs", [file("d", 1)])]);
    mock.setScenario({ ...basicScenario(), tree, pollsToComplete: 0, storage: null });
    await json("tree_initialize", "POST", "/home/user");
    // Its own folder holds the look-alike, or a folder on the way reads like another.
    for (const [path, code] of [
      [`/home/user/${P}`, "same_name"],
      [`/home/user/${P}/a.raw`, "same_name_folder"],
    ]) {
      expect(await json("trash_check", "POST", path)).toEqual({ code });
      expect((await call("ai_set_excluded", "POST", JSON.stringify({ path, excluded: true }))).text).toBe(code);
    }
    expect(await json("trash_check", "POST", "/home/user/Docs")).toBeNull();
    const outcome = await json<TrashOutcome>("trash_items", "POST", JSON.stringify([`/home/user/${P}`]));
    expect(outcome.failed).toEqual([{ path: `/home/user/${P}`, reason: { code: "same_name" } }]);
  });

  it("moves accepted items once, out of the tree, and reports the rest", async () => {
    const before = await scanned();
    const videos = "/home/user/Videos";
    const outcome = await json<TrashOutcome>("trash_items", "POST", JSON.stringify([videos, videos, "/home/user"]));
    expect(outcome.trashed).toEqual([videos]);
    expect(outcome.failed).toEqual([{ path: "/home/user", reason: { code: "scan_root" } }]);
    const after = (await json<TreeStateJson>("tree_get"))!;
    expect(after.tree.total_size).toBe(before.tree.total_size - outcome.trashed_bytes);
    expect(await json("trash_check", "POST", videos)).toEqual({ code: "not_in_scan" });
  });

  it.each([
    [false, 0],
    [true, 1],
  ])("brings moved items back with a rescan of the root only where the scenario says so (%s)", async (restores, count) => {
    mock.setScenario({ ...basicScenario(), pollsToComplete: 0, storage: null, rescanRestores: restores });
    await json("tree_initialize", "POST", "/home/user");
    await json("tree_get");
    await json("trash_items", "POST", JSON.stringify(["/home/user/Videos"]));
    await json("tree_rescan_subtree", "POST", "/home/user");
    const tree = (await json<TreeStateJson>("tree_get"))!.tree;
    expect(tree.children.filter((c) => c.name === "Videos")).toHaveLength(count);
  });

  it.each([["not JSON", "/home/user/Videos"], ["not a list of texts", "[1,2]"]])(
    "rejects a body that is %s",
    async (_n, body) => {
      await scanned();
      expect((await call("trash_items", "POST", body)).status).toBe(400);
    },
  );
});

describe("the AI commands", () => {
  const ask = (request: object) => call("ai_insights", "POST", JSON.stringify({ lang: "en", path: null, ...request }));
  const review = () => json<AiResultSet>("ai_insights", "POST", JSON.stringify({ path: null, lang: "en", consent: true, review_ai: true }));

  it("refuse before a scan and while it runs, with the back end's codes", async () => {
    mock.setScenario({ ...aiScenario(), scannedAtStart: null });
    expect(await ask({ review_ai: true })).toEqual({ status: 500, text: "ai_not_in_scan" });
    await json("tree_initialize", "POST", "/home/user");
    expect(await ask({ review_ai: true })).toEqual({ status: 500, text: "ai_scan_in_progress" });
  });

  it("review several kinds of item, largest first, and explain one path", async () => {
    mock.setScenario(aiScenario());
    const { items, available } = await review();
    expect(available).toBe(true);
    expect(items.map((i) => [i.path, i.answer?.category])).toEqual([
      ["/home/user/Videos/holiday.mkv", "user"],
      ["/home/user/Downloads/installer.iso", "download"],
      ["/home/user/Projects/web/node_modules", "build"],
      ["/home/user/.cache/thumbnails", "cache"],
    ]);
    const one = await json<AiResultSet>("ai_insights", "POST", JSON.stringify({ path: "/home/user/Projects/photos-raw", lang: "en", consent: true }));
    expect(one.items).toHaveLength(1);
    expect(one.items[0]).toMatchObject({ can_mark: false, source: "ai", answer: { remove_in: "your photo editor" } });
    expect(await ask({ path: "/home/user/nowhere", consent: true })).toEqual({ status: 500, text: "ai_not_in_scan" });
  });

  it("keep hidden paths out of every reply until shown again", async () => {
    mock.setScenario(aiScenario());
    expect(await json("ai_exclusions")).toEqual([]);
    expect(await json("ai_set_excluded", "POST", JSON.stringify({ path: "/home/user/Videos", excluded: true }))).toEqual(["/home/user/Videos"]);
    expect((await review()).items.map((i) => i.path)).not.toContain("/home/user/Videos/holiday.mkv");
    expect(await ask({ path: "/home/user/Videos/holiday.mkv", consent: true })).toEqual({ status: 500, text: "ai_hidden" });
    expect(await call("ai_set_excluded", "POST", JSON.stringify({ path: "/elsewhere", excluded: true }))).toEqual({ status: 500, text: "ai_exclusion_failed" });
    expect(await json("ai_set_excluded", "POST", JSON.stringify({ path: "/home/user/Videos", excluded: false }))).toEqual([]);
  });

  it("without an AI endpoint: cached answers say unavailable, asking fails", async () => {
    mock.setScenario({ ...basicScenario(), scannedAtStart: "/home/user" });
    expect(await json<AiResultSet>("ai_insights", "POST", JSON.stringify({ path: null, lang: "en" }))).toMatchObject({ available: false });
    expect(await ask({ review_ai: true })).toEqual({ status: 500, text: "ai_unavailable" });
  });

  it("answer a scripted failure first", async () => {
    mock.setScenario(aiScenario());
    mock.script("ai_insights", { status: 500, text: "ai_rate_limited" });
    expect(await ask({ review_ai: true })).toEqual({ status: 500, text: "ai_rate_limited" });
    expect((await review()).items).toHaveLength(4);
  });
});

describe("the server", () => {
  it("puts scripted replies ahead of the scenario, for as many calls as asked", async () => {
    mock.script("volumes_list", { status: 503, text: "busy", times: 2 });
    expect(await call("volumes_list")).toEqual({ status: 503, text: "busy" });
    expect(await call("volumes_list")).toEqual({ status: 503, text: "busy" });
    expect(await json("volumes_list")).toEqual(basicScenario().volumes);
  });

  it("draws reply waits from the seed, each command and body's in its own order whatever else is called", () => {
    const draw = (calls: Array<[string, string?]>, seed = 7) => {
      const wait = replyWaits({ seed, maxMs: 1500 });
      return calls.map(([c, body]) => [c, wait(c, body ?? null)] as const);
    };
    const alone = draw([["tree_get"], ["tree_get"], ["tree_get"]]).map(([, ms]) => ms);
    const mixed = draw([["tree_get"], ["trash_check", "/a"], ["tree_get"], ["trash_check", "/b"], ["tree_get"]]);
    expect(mixed.filter(([c]) => c === "tree_get").map(([, ms]) => ms)).toEqual(alone);
    expect(new Set(alone).size).toBe(3);
    expect(mixed.every(([, ms]) => Number.isInteger(ms) && ms >= 0 && ms < 1500)).toBe(true);
    expect(draw([["tree_get"], ["tree_get"], ["tree_get"]], 8).map(([, ms]) => ms)).not.toEqual(alone);
    // Two paths asked together: each waits the same whichever arrives first.
    expect(draw([["trash_check", "/b"], ["trash_check", "/a"]]).reverse()).toEqual(draw([["trash_check", "/a"], ["trash_check", "/b"]]));
  });

  it("logs facade calls with their bodies, not page files", async () => {
    await call("tree_unreadable", "POST", "/a b");
    await call("tree_get");
    await fetch(`${mock.url}/assets/app.js`);
    expect(mock.log).toEqual([
      { method: "POST", command: "tree_unreadable", body: "/a b" },
      { method: "GET", command: "tree_get", body: null },
    ]);
  });

  it.each([
    ["/", 200, "<!doctype html><title>page</title>"],
    ["/?settings", 200, "<!doctype html><title>page</title>"],
    ["/assets/app.js", 200, "console.log(1)"],
    ["/assets/..%2F..%2Fsecret.txt", 404, undefined],
    ["/nothing.js", 404, undefined],
  ])("serves %s with %s", async (path, status, body) => {
    const r = await fetch(mock.url + path);
    expect(r.status).toBe(status);
    if (body !== undefined) expect(await r.text()).toBe(body);
  });

  it("answers a command called with the wrong method with 405", async () => {
    expect((await call("tree_get", "POST")).status).toBe(405);
    expect((await call("trash_check", "GET")).status).toBe(405);
  });
});
