import { invoke as shellInvoke } from "../shell/ipc";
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

export type Invoke = <T>(command: string, args: Record<string, unknown>) => Promise<T>;

/**
 * The facade inside the desktop shell: every call goes to the command
 * router with exactly the command's argument keys. Failures pass through
 * unchanged (the command's error text); no retry, no time limit.
 */
export class IpcBackendApi implements BackendApi {
  constructor(private readonly invoke: Invoke = shellInvoke) {}

  requestReview(): Promise<void> {
    return this.invoke("request_review", {});
  }
  treeInitialize(path: string): Promise<void> {
    return this.invoke("tree_initialize", { path });
  }
  treeRescanSubtree(path: string | null): Promise<void> {
    return this.invoke("tree_rescan_subtree", { path });
  }
  treeGet(): Promise<TreeStateJson | null> {
    return this.invoke("tree_get", {});
  }
  scanProgressBytes(): Promise<number> {
    return this.invoke("scan_progress_bytes", {});
  }
  itemActions(path: string): Promise<ItemActions> {
    return this.invoke("item_actions", { path });
  }
  previewPath(path: string): Promise<void> {
    return this.invoke("preview_path", { path });
  }
  openManaged(path: string): Promise<void> {
    return this.invoke("open_managed", { path });
  }
  openRemover(app: string): Promise<void> {
    return this.invoke("open_remover", { app });
  }
  storageRefresh(): Promise<void> {
    return this.invoke("storage_refresh", {});
  }
  trashSummary(): Promise<TrashSummary | null> {
    return this.invoke("trash_summary", {});
  }
  timeMachineSnapshots(): Promise<Snapshots> {
    return this.invoke("time_machine_snapshots", {});
  }
  thinTimeMachineSnapshots(): Promise<void> {
    return this.invoke("thin_time_machine_snapshots", {});
  }
  openPath(path: string): Promise<void> {
    return this.invoke("open_path", { path });
  }
  treeUnreadable(path: string | null): Promise<UnreadableFolderJson[]> {
    return this.invoke("tree_unreadable", { path });
  }
  isSandboxed(): Promise<boolean> {
    return this.invoke("is_sandboxed", {});
  }
  savedAccessSave(path: string): Promise<void> {
    return this.invoke("saved_access_save", { path });
  }
  savedAccessRestore(): Promise<Restored> {
    return this.invoke("saved_access_restore", {});
  }
  volumesList(): Promise<Volume[]> {
    return this.invoke("volumes_list", {});
  }
  requestFullDiskAccess(text: PanelText): Promise<void> {
    return this.invoke("request_full_disk_access", { text });
  }
  measureAdminOnly(): Promise<void> {
    return this.invoke("measure_admin_only", {});
  }
  trashCheck(path: string): Promise<Refusal | null> {
    return this.invoke("trash_check", { path });
  }
  trashItems(paths: string[]): Promise<TrashOutcome> {
    return this.invoke("trash_items", { paths });
  }
}
