// The mock back end for browser mode: a loopback HTTP server that answers
// the page's facade calls ("/<command>") from a scenario, serves a built
// page, and logs every request for the tests to read. Test-only: it is
// never part of the shipped program.
import { readFile } from "node:fs/promises";
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, resolve, sep } from "node:path";
import type { Refusal, StorageReport, TrashFailure, TreeStateJson } from "../../src/api/types";
import { aiInsights, parseAiRequest, setExcludedPath, type ScanView } from "./ai";
import { seedOf, seededRandom } from "./random";
import { basicScenario, measurements, type Scenario } from "./scenario";
import { alikeRefusal, cloneNode, find, joinPath, snapshot, totalOf, unreadableBelow, type MockNode } from "./tree";

export const MOCK_HOST = "127.0.0.1";
export const MOCK_PORT = 1421;

export interface LoggedRequest {
  method: string;
  command: string;
  /** The request body as text; null when none was sent. */
  body: string | null;
}

/** One reply a test puts ahead of the scenario's own answer. */
export interface ScriptedReply {
  /** HTTP status, 200 by default; anything else makes the page's call reject. */
  status?: number;
  /** Answer for a success (written as JSON); ignored when `text` is given. */
  json?: unknown;
  /** Raw body, for failures ("path doesn't exist") or malformed answers. */
  text?: string;
  /**
   * Holds the reply back, to test the page's time limits and spinners. Given
   * alone (no status, json or text), the scenario's own answer follows it.
   */
  delayMs?: number;
  /** How many calls this reply answers (default 1; Infinity: every call). */
  times?: number;
}

export interface MockServer {
  readonly url: string;
  readonly port: number;
  /** Every facade call received, oldest first (page files are not logged). */
  readonly log: readonly LoggedRequest[];
  requests(command: string): LoggedRequest[];
  clearLog(): void;
  /** Starts over with a new scenario: no scan, empty log, no scripts. */
  setScenario(scenario: Scenario): void;
  /** Queues a reply for the next call(s) of `command`. */
  script(command: string, reply: ScriptedReply): void;
  close(): Promise<void>;
}

export interface MockOptions {
  scenario?: Scenario;
  /** 1421 by default; 0 picks a free port (what the test rig does). */
  port?: number;
  /** A built page to serve at "/"; without one only commands are answered. */
  dist?: string | null;
}

/**
 * Random reply times, as a busy back end has them: each call waits from 0 to
 * `maxMs` before it is answered, and replies may overtake one another. The
 * waits come from `seed`, one sequence for each command and body, so the
 * n-th such call waits the same in every run whatever else was called
 * between or alongside (a row's questions about two paths, sent together,
 * wait the same whichever reaches the server first).
 */
export interface ReplyDelays {
  seed: number;
  maxMs: number;
}

/** The wait of each call in turn, as ReplyDelays draws them. */
export function replyWaits({ seed, maxMs }: ReplyDelays): (command: string, body?: string | null) => number {
  const streams = new Map<string, () => number>();
  return (command, body = null) => {
    const key = body === null ? command : `${command}\u0000${body}`;
    let random = streams.get(key);
    if (!random) {
      random = seededRandom(seedOf(seed, key));
      streams.set(key, random);
    }
    return Math.floor(random() * maxMs);
  };
}

type Reply = { status: number; body: unknown } | { status: number; text: string };
const ok = (body: unknown = null): Reply => ({ status: 200, body });
const fail = (text: string, status = 500): Reply => ({ status, text });

const GET_COMMANDS = new Set([
  "tree_get",
  "scan_progress_bytes",
  "trash_summary",
  "time_machine_snapshots",
  "is_sandboxed",
  "volumes_list",
  "ai_exclusions",
]);
const POST_COMMANDS = new Set([
  "tree_initialize",
  "tree_rescan_subtree",
  "item_actions",
  "preview_path",
  "open_managed",
  "open_remover",
  "storage_refresh",
  "thin_time_machine_snapshots",
  "open_path",
  "tree_unreadable",
  "request_full_disk_access",
  "measure_admin_only",
  "trash_check",
  "trash_items",
  "ai_insights",
  "ai_set_excluded",
]);

/** A facade call's path, as opposed to a page file. */
export function isCommandPath(pathname: string): boolean {
  const command = pathname.slice(1);
  return GET_COMMANDS.has(command) || POST_COMMANDS.has(command);
}

const CONTENT_TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".ico": "image/x-icon",
};

interface Scan {
  path: string;
  root: MockNode;
  /** tree_get answers since the scan (or rescan) started. */
  polls: number;
  /** tree_get answers left that show the storage probe still running. */
  storagePolls: number;
}

/** The scan state machine behind the commands, one per scenario. */
class Backend {
  scan: Scan | null = null;
  excluded: string[];

  constructor(readonly scenario: Scenario) {
    this.excluded = [...scenario.ai.excluded];
    if (scenario.scannedAtStart !== null) {
      this.start(scenario.scannedAtStart);
      this.scan!.polls = Number.MAX_SAFE_INTEGER;
    }
  }

  private start(path: string): void {
    this.scan = { path, root: cloneNode(this.scenario.tree), polls: 0, storagePolls: this.scenario.storage ? 1 : 0 };
  }

  private building(scan: Scan): boolean {
    return scan.polls <= this.scenario.pollsToComplete;
  }

  /** The part of the tree found so far: the root's first children, growing with each poll. */
  private partialRoot(scan: Scan): MockNode {
    const n = scan.root.children.length;
    const found = Math.floor((n * scan.polls) / (this.scenario.pollsToComplete + 1));
    return { ...scan.root, children: scan.root.children.slice(0, found) };
  }

  private storageReport(scan: Scan, scanned: number): StorageReport | null {
    const s = this.scenario.storage;
    if (!s) return null;
    const used = Math.max(0, s.capacityBytes - s.freeBytes);
    return {
      capacity_bytes: s.capacityBytes,
      free_bytes: s.freeBytes,
      used_bytes: used,
      scanned_bytes: scanned,
      unaccounted_bytes: Math.max(0, used - scanned),
      volume_name: s.volumeName,
    };
  }

  treeGet(): TreeStateJson | null {
    const scan = this.scan;
    if (!scan) return null;
    if (scan.polls < Number.MAX_SAFE_INTEGER) scan.polls += 1;
    const failure = this.scenario.failure;
    if (this.building(scan)) {
      return {
        completed: false,
        error: null,
        error_reason: null,
        error_os_code: null,
        tree: snapshot(this.partialRoot(scan), scan.path),
        scan_measurements: null,
        drive_kind: scan.polls > 1 ? "ssd" : null,
        storage: null,
        storage_pending: this.scenario.storage !== null,
      };
    }
    if (failure) {
      return {
        completed: true,
        error: failure.message,
        error_reason: failure.reason,
        error_os_code: failure.osCode,
        tree: snapshot({ ...scan.root, children: [] }, scan.path),
        scan_measurements: null,
        drive_kind: "ssd",
        storage: null,
        storage_pending: false,
      };
    }
    const tree = snapshot(scan.root, scan.path);
    const pending = scan.storagePolls > 0;
    if (pending) scan.storagePolls -= 1;
    const capacity = this.scenario.storage?.capacityBytes ?? null;
    return {
      completed: true,
      error: null,
      error_reason: null,
      error_os_code: null,
      tree,
      scan_measurements: measurements(tree.total_size, tree.unreadable_count, capacity),
      drive_kind: "ssd",
      storage: pending ? null : this.storageReport(scan, tree.total_size),
      storage_pending: pending,
    };
  }

  progressBytes(): number {
    const scan = this.scan;
    if (!scan) return 0;
    const root = this.building(scan) ? this.partialRoot(scan) : scan.root;
    return totalOf(root);
  }

  initialize(path: string | null): Reply {
    if (!path) return fail("path doesn't exist");
    const refusal = this.scenario.refuseStart[path];
    if (refusal !== undefined) return fail(refusal);
    if (this.scan?.path !== path) this.start(path);
    return ok();
  }

  rescan(path: string | null): Reply {
    const scan = this.scan;
    if (!scan) return fail("nothing has been scanned yet");
    if (this.building(scan)) return fail("a scan is already running");
    if (this.scenario.rescanRestores && (path === null || path === scan.path)) scan.root = cloneNode(this.scenario.tree);
    if (path !== null) {
      const found = find(scan.root, scan.path, path);
      if (!found) return fail(`${path} is not part of the scan`);
      if (found.node.isFile) return fail(`${path} is a file`);
    }
    scan.polls = 0;
    scan.storagePolls = this.scenario.storage ? 1 : 0;
    return ok();
  }

  refreshStorage(): void {
    if (this.scan && this.scenario.storage) this.scan.storagePolls = 1;
  }

  refusal(path: string): Refusal | null {
    const scan = this.scan;
    if (!scan) return { code: "not_in_scan" };
    const scripted = this.scenario.refusals[path];
    if (scripted) return scripted;
    if (path === scan.path) return { code: "scan_root" };
    const alike = alikeRefusal(scan.root, scan.path, path);
    if (alike !== null) return { code: alike };
    if (!find(scan.root, scan.path, path)) return { code: "not_in_scan" };
    return null;
  }

  trash(body: string | null): Reply {
    let paths: unknown;
    try {
      paths = JSON.parse(body ?? "");
    } catch {
      return fail("invalid args `paths` for command `trash_items`: expected a list of texts", 400);
    }
    if (!Array.isArray(paths) || !paths.every((p) => typeof p === "string")) {
      return fail("invalid args `paths` for command `trash_items`: expected a list of texts", 400);
    }
    const scan = this.scan;
    if (!scan) return fail("nothing has been scanned yet");
    const trashed: string[] = [];
    const failed: TrashFailure[] = [];
    let bytes = 0;
    for (const path of new Set(paths as string[])) {
      const refusal = this.refusal(path);
      if (refusal) {
        failed.push({ path, reason: refusal });
        continue;
      }
      const error = this.scenario.trashErrors[path];
      if (error !== undefined) {
        failed.push({ path, reason: { code: "error", message: error } });
        continue;
      }
      const found = find(scan.root, scan.path, path)!;
      bytes += totalOf(found.node);
      found.parent!.children = found.parent!.children.filter((c) => c !== found.node);
      trashed.push(path);
    }
    this.refreshStorage();
    return ok({ trashed, trashed_bytes: bytes, failed });
  }

  trashSummary(): [string, number] | null {
    const scan = this.scan;
    const folder = this.scenario.trashFolder;
    if (!scan || folder === null) return null;
    const path = joinPath(scan.path, folder);
    const found = find(scan.root, scan.path, path);
    return found ? [path, totalOf(found.node)] : null;
  }

  private scanView(): ScanView | null {
    const scan = this.scan;
    if (!scan) return null;
    return {
      path: scan.path,
      root: scan.root,
      complete: !this.building(scan) && !this.scenario.failure,
      refusal: (path) => this.refusal(path)?.code ?? null,
    };
  }

  ai(command: string, body: string | null): Reply {
    if (command === "ai_exclusions") return ok(this.excluded);
    if (command === "ai_set_excluded") {
      const answer = setExcludedPath(this.excluded, this.scanView(), body);
      if ("code" in answer) return fail(answer.code, answer.code === "ai_exclusion_failed" ? 500 : 400);
      this.excluded = answer;
      return ok(answer);
    }
    const request = parseAiRequest(body);
    if (!request) return fail("invalid args `request` for command `ai_insights`: missing field `lang`", 400);
    const answer = aiInsights(this.scenario.ai, this.excluded, this.scanView(), request);
    return "code" in answer ? fail(answer.code) : ok(answer);
  }

  answer(command: string, body: string | null): Reply {
    if (command.startsWith("ai_")) return this.ai(command, body);
    const s = this.scenario;
    switch (command) {
      case "tree_initialize":
        return this.initialize(body);
      case "tree_rescan_subtree":
        return this.rescan(body);
      case "tree_get":
        return ok(this.treeGet());
      case "scan_progress_bytes":
        return ok(this.progressBytes());
      case "tree_unreadable": {
        const scan = this.scan;
        return ok(scan ? unreadableBelow(scan.root, scan.path, body ?? scan.path) : []);
      }
      case "item_actions":
        return ok(s.itemActions[body ?? ""] ?? { can_preview: false, managed_by: null });
      case "preview_path":
        return fail("preview_unavailable");
      case "open_managed":
      case "open_remover":
      case "open_path":
        return ok();
      case "storage_refresh":
        this.refreshStorage();
        return ok();
      case "thin_time_machine_snapshots":
        this.refreshStorage();
        return fail("snapshots_unavailable");
      case "time_machine_snapshots":
        return ok({ names: [], purgeable_bytes: null });
      case "is_sandboxed":
        return ok(s.sandboxed);
      case "volumes_list":
        return ok(s.volumes);
      case "request_full_disk_access":
        return fail(s.sandboxed ? "not available in the App Store version" : "Full Disk Access is only available on macOS");
      case "measure_admin_only":
        if (s.sandboxed) return fail("not available in the App Store version");
        return this.scan ? ok() : fail("nothing has been scanned yet");
      case "trash_check":
        return ok(this.refusal(body ?? ""));
      case "trash_items":
        return this.trash(body);
      case "trash_summary":
        return ok(this.trashSummary());
      default:
        return fail(`Command ${command} not found`, 404);
    }
  }
}

function readBody(req: IncomingMessage): Promise<string | null> {
  return new Promise((resolvePromise, reject) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => resolvePromise(chunks.length ? Buffer.concat(chunks).toString("utf8") : null));
    req.on("error", reject);
  });
}

// Pages on another loopback port (the Vite dev server) may call the mock too.
function allowLoopbackOrigin(req: IncomingMessage, res: ServerResponse): void {
  const origin = req.headers.origin;
  if (origin && /^http:\/\/(127\.0\.0\.1|localhost)(:\d+)?$/.test(origin)) {
    res.setHeader("Access-Control-Allow-Origin", origin);
    res.setHeader("Access-Control-Allow-Methods", "GET, POST");
    res.setHeader("Vary", "Origin");
  }
}

function send(res: ServerResponse, reply: Reply): void {
  const text = "text" in reply ? reply.text : JSON.stringify(reply.body);
  res.writeHead(reply.status, {
    "content-type": "text" in reply ? "text/plain; charset=utf-8" : "application/json",
    "cache-control": "no-store",
  });
  res.end(text);
}

export async function startMockServer(options: MockOptions = {}): Promise<MockServer> {
  let backend = new Backend(options.scenario ?? basicScenario());
  const log: LoggedRequest[] = [];
  const scripts = new Map<string, ScriptedReply[]>();
  const dist = options.dist ? resolve(options.dist) : null;

  async function serveFile(pathname: string, res: ServerResponse): Promise<void> {
    if (!dist) return send(res, fail("no page is served here", 404));
    const file = resolve(dist, "." + (pathname === "/" ? "/index.html" : decodeURIComponent(pathname)));
    if (file !== dist && !file.startsWith(dist + sep)) return send(res, fail("not found", 404));
    try {
      const data = await readFile(file);
      res.writeHead(200, { "content-type": CONTENT_TYPES[extname(file)] ?? "application/octet-stream" });
      res.end(data);
    } catch {
      // The browser asks for an icon the page does not have.
      if (pathname === "/favicon.ico") return void res.writeHead(204).end();
      send(res, fail("not found", 404));
    }
  }

  async function handle(req: IncomingMessage, res: ServerResponse): Promise<void> {
    allowLoopbackOrigin(req, res);
    const method = req.method ?? "GET";
    const { pathname } = new URL(req.url ?? "/", "http://mock");
    if (method === "OPTIONS") {
      res.writeHead(204);
      return void res.end();
    }
    const command = pathname.slice(1);
    if (GET_COMMANDS.has(command) || POST_COMMANDS.has(command)) {
      const body = await readBody(req);
      log.push({ method, command, body });
      const expected = GET_COMMANDS.has(command) ? "GET" : "POST";
      if (method !== expected) return send(res, fail(`${command} takes ${expected}`, 405));
      const queue = scripts.get(command);
      const scripted = queue?.[0];
      if (scripted) {
        scripted.times = (scripted.times ?? 1) - 1;
        if (scripted.times <= 0) queue.shift();
        if (scripted.delayMs) await new Promise((r) => setTimeout(r, scripted.delayMs));
        if (scripted.status === undefined && scripted.json === undefined && scripted.text === undefined) return send(res, backend.answer(command, body));
        const status = scripted.status ?? 200;
        return send(res, scripted.text !== undefined ? { status, text: scripted.text } : { status, body: scripted.json ?? null });
      }
      return send(res, backend.answer(command, body));
    }
    if (pathname === "/__mock/log" && method === "GET") return send(res, ok(log));
    if (method !== "GET") return send(res, fail(`Command ${command} not found`, 404));
    return serveFile(pathname, res);
  }

  const server = createServer((req, res) => {
    handle(req, res).catch((e: unknown) => {
      if (!res.headersSent) send(res, fail(String(e)));
      else res.destroy();
    });
  });
  await new Promise<void>((resolvePromise, reject) => {
    server.once("error", reject);
    server.listen(options.port ?? MOCK_PORT, MOCK_HOST, () => {
      server.off("error", reject);
      resolvePromise();
    });
  });
  const port = (server.address() as AddressInfo).port;

  return {
    url: `http://${MOCK_HOST}:${port}`,
    port,
    log,
    requests: (command) => log.filter((r) => r.command === command),
    clearLog: () => void log.splice(0),
    setScenario(scenario) {
      backend = new Backend(scenario);
      log.splice(0);
      scripts.clear();
    },
    script(command, reply) {
      const queue = scripts.get(command) ?? [];
      queue.push({ ...reply });
      scripts.set(command, queue);
    },
    close: () =>
      new Promise<void>((resolvePromise) => {
        server.closeAllConnections();
        server.close(() => resolvePromise());
      }),
  };
}
