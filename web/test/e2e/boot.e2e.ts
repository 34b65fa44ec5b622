import { describe, expect, it } from "vitest";
import { basicScenario } from "../mock/scenario";
import { useRig } from "./rig";

const rig = useRig(basicScenario);
const FACADE = "/test/e2e/pages/facade.html";

describe("browser mode", () => {
  it.each(["/", "/?settings"])("boots the page at %s without errors", async (path) => {
    const { page, errors } = await rig.open({ path });
    await page.waitForFunction(() => (document.getElementById("root")?.childElementCount ?? 0) > 0);
    await rig.screenshot(page, `boot${path === "/" ? "" : "-settings"}`);
    expect(errors).toEqual([]);
  });

  it("picks the mock facade when there is no shell", async () => {
    const { page } = await rig.open({ path: FACADE });
    await page.waitForSelector("body[data-ready]", { state: "attached" });
    expect(await page.evaluate(() => [window.__rig!.isBrowserMode, window.__rig!.isMock])).toEqual([true, true]);
  });

  it("round-trips a scan through the mock: start, polls until complete", async () => {
    const { page } = await rig.open({ path: FACADE });
    await page.waitForSelector("body[data-ready]", { state: "attached" });
    const started = await page.evaluate(() => window.__rig!.call("treeInitialize", "/home/user"));
    expect(started).toEqual({ ok: null });
    const states = await page.evaluate(async () => {
      const seen: { completed: boolean; name: string; total: number }[] = [];
      for (let i = 0; i < 10; i++) {
        const r = (await window.__rig!.call("treeGet")) as { ok: { completed: boolean; tree: { name: string; total_size: number } } };
        seen.push({ completed: r.ok.completed, name: r.ok.tree.name, total: r.ok.tree.total_size });
        if (r.ok.completed) break;
      }
      return seen;
    });
    const scenario = basicScenario();
    expect(states.map((s) => s.completed)).toEqual([
      ...Array<boolean>(scenario.pollsToComplete).fill(false),
      true,
    ]);
    expect(states.every((s) => s.name === "/home/user")).toBe(true);
    // Found bytes only grow while the scan runs.
    expect(states.map((s) => s.total)).toEqual([...states.map((s) => s.total)].sort((a, b) => a - b));
    expect(rig.mock.requests("tree_initialize")).toEqual([
      { method: "POST", command: "tree_initialize", body: "/home/user" },
    ]);
    expect(rig.mock.requests("tree_get")).toHaveLength(states.length);
  });

  it("sends the trash list as JSON and a checked path as bare text", async () => {
    const { page } = await rig.open({ path: FACADE });
    await page.waitForSelector("body[data-ready]", { state: "attached" });
    const odd = "/home/user/Downloads/notes.pdf";
    const outcome = await page.evaluate(async (p) => {
      await window.__rig!.call("treeInitialize", "/home/user");
      const check = await window.__rig!.call("trashCheck", p);
      const trash = await window.__rig!.call("trashItems", [p, "/home/user"]);
      return { check, trash };
    }, odd);
    expect(outcome.check).toEqual({ ok: null });
    expect(outcome.trash).toMatchObject({
      ok: { trashed: [odd], failed: [{ path: "/home/user", reason: { code: "scan_root" } }] },
    });
    expect(rig.mock.requests("trash_check")[0].body).toBe(odd);
    expect(rig.mock.requests("trash_items")[0].body).toBe(JSON.stringify([odd, "/home/user"]));
  });

  it("turns a scripted refusal into an error carrying the reply text", async () => {
    rig.mock.script("tree_initialize", { status: 500, text: "path doesn't exist" });
    const { page } = await rig.open({ path: FACADE });
    await page.waitForSelector("body[data-ready]", { state: "attached" });
    const reply = await page.evaluate(() => window.__rig!.call("treeInitialize", "/gone"));
    expect(reply).toEqual({ error: "path doesn't exist", isError: true });
  });
});
