import { createServer, type IncomingMessage, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { BackendApi } from "./BackendApi";
import { IpcBackendApi } from "./IpcBackendApi";
import { MockBackendApi, REQUEST_FAILED } from "./MockBackendApi";
import type { PanelText } from "./types";

// A real loopback server standing in for the mock back end: it records each
// request and answers with whatever the test put in `reply`.
interface Seen {
  method: string;
  path: string;
  body: string;
  hasBody: boolean;
}
let server: Server;
let baseUrl: string;
let seen: Seen[] = [];
let reply: { status: number; body: string } = { status: 200, body: "null" };

function readBody(req: IncomingMessage): Promise<string> {
  return new Promise((resolve) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
  });
}

beforeAll(async () => {
  server = createServer(async (req, res) => {
    const body = await readBody(req);
    const hasBody = req.headers["content-length"] !== undefined || req.headers["transfer-encoding"] !== undefined;
    seen.push({ method: req.method ?? "", path: req.url ?? "", body, hasBody: hasBody && body.length > 0 });
    res.writeHead(reply.status, { "content-type": "text/plain" });
    res.end(reply.body);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  baseUrl = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));

// A stand-in for the shell's injected IPC global: records each invoke.
let invoked: { cmd: string; args: unknown }[] = [];
let ipcAnswer: (cmd: string) => Promise<unknown> = () => Promise.resolve(null);
beforeEach(() => {
  seen = [];
  invoked = [];
  reply = { status: 200, body: "null" };
  ipcAnswer = () => Promise.resolve(null);
  window.__QUILLMERE_IPC__ = {
    invoke: (cmd, args) => {
      invoked.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
      return ipcAnswer(cmd);
    },
    transformCallback: () => 0,
    unregisterCallback: () => {},
    runCallback: () => {},
  };
});
afterEach(() => {
  delete window.__QUILLMERE_IPC__;
});

const panel: PanelText = { title: "T", instruction: "I", footer: "F", finder: "Show", done: "Done" };
const odd = "/home/ünï cödé/a \"quoted\" & 100%.txt";

type Call = (api: BackendApi) => Promise<unknown>;
// method call | command and argument object | mock request: [method, body] with
// undefined for no body, or "local" when the mock facade answers by itself.
const table: [string, Call, string, Record<string, unknown>, ["GET" | "POST", string | undefined] | "local"][] = [
  ["requestReview", (a) => a.requestReview(), "request_review", {}, "local"],
  ["treeInitialize", (a) => a.treeInitialize(odd), "tree_initialize", { path: odd }, ["POST", odd]],
  ["treeRescanSubtree path", (a) => a.treeRescanSubtree("/srv/x"), "tree_rescan_subtree", { path: "/srv/x" }, ["POST", "/srv/x"]],
  ["treeRescanSubtree null", (a) => a.treeRescanSubtree(null), "tree_rescan_subtree", { path: null }, ["POST", undefined]],
  ["treeGet", (a) => a.treeGet(), "tree_get", {}, ["GET", undefined]],
  ["scanProgressBytes", (a) => a.scanProgressBytes(), "scan_progress_bytes", {}, ["GET", undefined]],
  ["itemActions", (a) => a.itemActions("/a"), "item_actions", { path: "/a" }, ["POST", "/a"]],
  ["previewPath", (a) => a.previewPath("/b"), "preview_path", { path: "/b" }, ["POST", "/b"]],
  ["openManaged", (a) => a.openManaged("/c"), "open_managed", { path: "/c" }, ["POST", "/c"]],
  ["openRemover", (a) => a.openRemover("Steam"), "open_remover", { app: "Steam" }, ["POST", "Steam"]],
  ["storageRefresh", (a) => a.storageRefresh(), "storage_refresh", {}, ["POST", undefined]],
  ["trashSummary", (a) => a.trashSummary(), "trash_summary", {}, ["GET", undefined]],
  ["timeMachineSnapshots", (a) => a.timeMachineSnapshots(), "time_machine_snapshots", {}, ["GET", undefined]],
  ["thinTimeMachineSnapshots", (a) => a.thinTimeMachineSnapshots(), "thin_time_machine_snapshots", {}, ["POST", undefined]],
  ["openPath", (a) => a.openPath("/d"), "open_path", { path: "/d" }, ["POST", "/d"]],
  ["treeUnreadable path", (a) => a.treeUnreadable("/e"), "tree_unreadable", { path: "/e" }, ["POST", "/e"]],
  ["treeUnreadable null", (a) => a.treeUnreadable(null), "tree_unreadable", { path: null }, ["POST", undefined]],
  ["isSandboxed", (a) => a.isSandboxed(), "is_sandboxed", {}, ["GET", undefined]],
  ["savedAccessSave", (a) => a.savedAccessSave("/f"), "saved_access_save", { path: "/f" }, "local"],
  ["savedAccessRestore", (a) => a.savedAccessRestore(), "saved_access_restore", {}, "local"],
  ["volumesList", (a) => a.volumesList(), "volumes_list", {}, ["GET", undefined]],
  ["requestFullDiskAccess", (a) => a.requestFullDiskAccess(panel), "request_full_disk_access", { text: panel }, ["POST", undefined]],
  ["measureAdminOnly", (a) => a.measureAdminOnly(), "measure_admin_only", {}, ["POST", undefined]],
  ["trashCheck", (a) => a.trashCheck(odd), "trash_check", { path: odd }, ["POST", odd]],
  ["trashItems", (a) => a.trashItems(["/g h", odd]), "trash_items", { paths: ["/g h", odd] }, ["POST", JSON.stringify(["/g h", odd])]],
];

describe("every facade method", () => {
  it("covers each method of the interface once", () => {
    const methods = Object.getOwnPropertyNames(IpcBackendApi.prototype).filter((m) => m !== "constructor");
    const mockMethods = Object.getOwnPropertyNames(MockBackendApi.prototype).filter(
      (m) => m !== "constructor" && m !== "makeRequest",
    );
    const covered = new Set(table.map(([name]) => name.split(" ")[0]));
    expect(methods.sort()).toEqual([...covered].sort());
    expect(mockMethods.sort()).toEqual([...covered].sort());
    expect(covered.size).toBe(23);
  });

  it.each(table)("%s sends its command with exactly the table's keys over IPC", async (_n, call, cmd, args) => {
    await call(new IpcBackendApi());
    expect(invoked).toEqual([{ cmd, args }]);
  });

  it.each(table)("%s reaches the mock back end as its request (or not at all)", async (_n, call, cmd, _a, request) => {
    await call(new MockBackendApi(baseUrl)).catch(() => {});
    expect(invoked).toEqual([]);
    if (request === "local") {
      expect(seen).toEqual([]);
      return;
    }
    const [method, body] = request;
    expect(seen).toHaveLength(1);
    expect(seen[0]).toMatchObject({ method, path: `/${cmd}` });
    if (body === undefined) expect(seen[0].hasBody).toBe(false);
    else expect(seen[0].body).toBe(body);
  });
});

describe("replies and failures", () => {
  it("answers the shell's reply and passes its rejection through unchanged", async () => {
    ipcAnswer = () => Promise.resolve({ can_preview: false, managed_by: "Steam" });
    await expect(new IpcBackendApi().itemActions("/x")).resolves.toEqual({ can_preview: false, managed_by: "Steam" });
    ipcAnswer = () => Promise.reject("nothing has been scanned yet");
    await expect(new IpcBackendApi().trashItems(["/x"])).rejects.toBe("nothing has been scanned yet");
  });

  it("parses a JSON success reply from the mock", async () => {
    reply = { status: 200, body: '[{"path":"/p","privacy_protected":true}]' };
    await expect(new MockBackendApi(baseUrl).treeUnreadable(null)).resolves.toEqual([
      { path: "/p", privacy_protected: true },
    ]);
  });

  it("answers the local replies of the three calls it keeps to itself", async () => {
    const api = new MockBackendApi(baseUrl);
    await expect(api.requestReview()).resolves.toBeUndefined();
    await expect(api.savedAccessSave("/x")).resolves.toBeUndefined();
    await expect(api.savedAccessRestore()).resolves.toEqual({ last: null, paths: [] });
  });

  it.each([
    ["a failure status", 404, "path doesn't exist"],
    ["a server error", 500, "scan failed: disk on fire"],
    ["a failure with an empty body", 400, ""],
  ])("rejects %s with an Error carrying the reply text", async (_n, status, body) => {
    reply = { status, body };
    const failure = await new MockBackendApi(baseUrl).treeInitialize("/x").then(
      () => undefined,
      (e: unknown) => e,
    );
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe(body);
  });

  it.each([
    ["empty", ""],
    ["not JSON", "ok"],
  ])("rejects a success reply whose body is %s", async (_n, body) => {
    reply = { status: 200, body };
    await expect(new MockBackendApi(baseUrl).treeGet()).rejects.toBeInstanceOf(SyntaxError);
  });

  it("rejects with the plain text when nothing answers", async () => {
    // A port that was just free: bind, read the number, close.
    const probe = createServer();
    await new Promise<void>((resolve) => probe.listen(0, "127.0.0.1", resolve));
    const port = (probe.address() as AddressInfo).port;
    await new Promise<void>((resolve) => probe.close(() => resolve()));
    await expect(new MockBackendApi(`http://127.0.0.1:${port}`).treeGet()).rejects.toBe(REQUEST_FAILED);
  });
});

describe("the page's one facade", () => {
  afterEach(() => vi.resetModules());

  it("talks to the shell when its IPC global is present", async () => {
    vi.resetModules();
    const { backendApi } = await import("./backend");
    expect(backendApi).toBeInstanceOf((await import("./IpcBackendApi")).IpcBackendApi);
  });

  it("talks to the mock in an ordinary browser and never tries the shell", async () => {
    delete window.__QUILLMERE_IPC__;
    vi.resetModules();
    const { backendApi } = await import("./backend");
    expect(backendApi).toBeInstanceOf((await import("./MockBackendApi")).MockBackendApi);
    const fetchSpy = vi.spyOn(globalThis, "fetch").mockRejectedValue(new TypeError("offline"));
    try {
      await expect(backendApi.treeGet()).rejects.toBe(REQUEST_FAILED);
      expect(fetchSpy.mock.calls[0][0]).toBe("http://127.0.0.1:1421/tree_get");
    } finally {
      fetchSpy.mockRestore();
    }
  });
});
