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

/**
 * The back end's scan, item and trash commands, one method per command.
 * Each method builds the command's named arguments itself; callers pass
 * plain values. Failures reject with what the transport gives: the
 * command's error text in the shell, an Error or a text in browser mode
 * (turn it into text with errorText before showing or matching it).
 */
export interface BackendApi {
  requestReview(): Promise<void>;
  treeInitialize(path: string): Promise<void>;
  /** null rescans the whole scan. */
  treeRescanSubtree(path: string | null): Promise<void>;
  /** null before the first scan. */
  treeGet(): Promise<TreeStateJson | null>;
  scanProgressBytes(): Promise<number>;
  itemActions(path: string): Promise<ItemActions>;
  previewPath(path: string): Promise<void>;
  openManaged(path: string): Promise<void>;
  openRemover(app: string): Promise<void>;
  storageRefresh(): Promise<void>;
  /** null when the scan does not hold the home's trash folder. */
  trashSummary(): Promise<TrashSummary | null>;
  timeMachineSnapshots(): Promise<Snapshots>;
  /** Always rejects ("snapshots_unavailable") after refreshing the storage figures. */
  thinTimeMachineSnapshots(): Promise<void>;
  openPath(path: string): Promise<void>;
  /** null lists below the scan root. */
  treeUnreadable(path: string | null): Promise<UnreadableFolderJson[]>;
  isSandboxed(): Promise<boolean>;
  savedAccessSave(path: string): Promise<void>;
  savedAccessRestore(): Promise<Restored>;
  volumesList(): Promise<Volume[]>;
  requestFullDiskAccess(text: PanelText): Promise<void>;
  measureAdminOnly(): Promise<void>;
  /** null when the path may be moved to the trash. */
  trashCheck(path: string): Promise<Refusal | null>;
  trashItems(paths: string[]): Promise<TrashOutcome>;
}
