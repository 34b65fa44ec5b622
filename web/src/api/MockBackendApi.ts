import type { BackendApi } from "./BackendApi";
import type {
  ItemActions,
  PanelText,
  Refusal,
  Restored,
  Snapshots,
  TrashOutcome,
  TrashSummary,
  TreeStateJson,
  UnreadableFolderJson,
  Volume,
} from "./types";

/** What a browser-mode call rejects with when the mock cannot be reached. */
export const REQUEST_FAILED = "Failed to make request";

/** The mock back end's fixed address outside its own pages. */
export const MOCK_PORT = 1421;

/**
 * Where the mock back end answers. A test build served by the mock itself
 * talks to its own origin, so the browser rig can run its mock on any free
 * port; everywhere else the mock is at 127.0.0.1:1421.
 */
export function defaultMockBaseUrl(): string {
  if (import.meta.env.MODE === "e2e" && typeof location !== "undefined" && /^https?:$/.test(location.protocol)) {
    return location.origin;
  }
  return `http://127.0.0.1:${MOCK_PORT}`;
}

type Method = "GET" | "POST";

/**
 * The facade in an ordinary browser: each call is an HTTP request to the
 * mock back end at "/<command>". Path arguments travel as the bare
 * characters of the path; only the trash list travels as JSON.
 */
export class MockBackendApi implements BackendApi {
  constructor(readonly baseUrl: string = defaultMockBaseUrl()) {}

  /**
   * Rejects with the text REQUEST_FAILED when no reply arrives, with an
   * Error carrying the reply's text for a failure status, and with the
   * parse error when a success reply is not JSON.
   */
  async makeRequest<T>(command: string, method: Method, body: string | null = null): Promise<T> {
    let text: string;
    let ok: boolean;
    try {
      const reply = await fetch(`${this.baseUrl}/${command}`, { method, body: body ?? undefined });
      ok = reply.ok;
      text = await reply.text();
    } catch {
      throw REQUEST_FAILED;
    }
    if (!ok) throw new Error(text);
    return JSON.parse(text) as T;
  }

  requestReview(): Promise<void> {
    return Promise.resolve();
  }
  treeInitialize(path: string): Promise<void> {
    return this.makeRequest("tree_initialize", "POST", path);
  }
  treeRescanSubtree(path: string | null): Promise<void> {
    return this.makeRequest("tree_rescan_subtree", "POST", path);
  }
  treeGet(): Promise<TreeStateJson | null> {
    return this.makeRequest("tree_get", "GET");
  }
  scanProgressBytes(): Promise<number> {
    return this.makeRequest("scan_progress_bytes", "GET");
  }
  itemActions(path: string): Promise<ItemActions> {
    return this.makeRequest("item_actions", "POST", path);
  }
  previewPath(path: string): Promise<void> {
    return this.makeRequest("preview_path", "POST", path);
  }
  openManaged(path: string): Promise<void> {
    return this.makeRequest("open_managed", "POST", path);
  }
  openRemover(app: string): Promise<void> {
    return this.makeRequest("open_remover", "POST", app);
  }
  storageRefresh(): Promise<void> {
    return this.makeRequest("storage_refresh", "POST");
  }
  trashSummary(): Promise<TrashSummary | null> {
    return this.makeRequest("trash_summary", "GET");
  }
  timeMachineSnapshots(): Promise<Snapshots> {
    return this.makeRequest("time_machine_snapshots", "GET");
  }
  thinTimeMachineSnapshots(): Promise<void> {
    return this.makeRequest("thin_time_machine_snapshots", "POST");
  }
  openPath(path: string): Promise<void> {
    return this.makeRequest("open_path", "POST", path);
  }
  treeUnreadable(path: string | null): Promise<UnreadableFolderJson[]> {
    return this.makeRequest("tree_unreadable", "POST", path);
  }
  isSandboxed(): Promise<boolean> {
    return this.makeRequest("is_sandboxed", "GET");
  }
  savedAccessSave(_path: string): Promise<void> {
    return Promise.resolve();
  }
  savedAccessRestore(): Promise<Restored> {
    return Promise.resolve({ last: null, paths: [] });
  }
  volumesList(): Promise<Volume[]> {
    return this.makeRequest("volumes_list", "GET");
  }
  // The panel's texts stay in the page: the mock has no panel to show.
  requestFullDiskAccess(_text: PanelText): Promise<void> {
    return this.makeRequest("request_full_disk_access", "POST");
  }
  measureAdminOnly(): Promise<void> {
    return this.makeRequest("measure_admin_only", "POST");
  }
  trashCheck(path: string): Promise<Refusal | null> {
    return this.makeRequest("trash_check", "POST", path);
  }
  trashItems(paths: string[]): Promise<TrashOutcome> {
    return this.makeRequest("trash_items", "POST", JSON.stringify(paths));
  }
}
