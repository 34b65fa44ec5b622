// JSON shapes of the back end's replies, as the commands write them. They
// are not validated on arrival: the back end is the one source of truth.

/** One node of the tree snapshot inside a `tree_get` reply. */
export interface TreeSnapshot {
  name: string;
  self_size: number;
  total_size: number;
  unreadable_count: number;
  protected_count: number;
  unreadable: boolean;
  privacy_protected: boolean;
  is_file: boolean;
  file_count: number;
  files_size: number;
  hidden_count: number;
  hidden_size: number;
  children: TreeSnapshot[];
  /**
   * Only on a child whose name reads like another child's of its folder
   * (names that are not UTF-8 arrive with U+FFFD): its name's bytes in
   * lower-case hex, which tell such items apart from one poll to the next.
   */
  name_bytes?: string;
}

export type DriveKind = "ssd" | "hdd" | "unknown";

/** Telemetry of a finished scan. */
export interface ScanMeasurements {
  scan_duration_ms: number;
  scanned_bytes: number | null;
  volume_capacity_bytes: number | null;
  target_kind: string;
  drive_kind: DriveKind;
  removable: boolean | null;
  volume_used_bytes: number | null;
  unreadable_count: number;
  tail_ms: number | null;
  timed_out_folders: number;
  cloud_skipped_folders: number;
  file_system: string | null;
  folder_count: number;
  file_count: number;
  hard_link_count: number;
  standard_listing_count: number;
  listing_ms: number;
  slowest_listing_ms: number;
  largest_folder_entries: number;
  scan_threads: number;
}

/** Storage figures of the volume the scan root is the mount point of. */
export interface StorageReport {
  capacity_bytes: number;
  free_bytes: number;
  used_bytes: number;
  scanned_bytes: number;
  unaccounted_bytes: number;
  volume_name: string;
}

/** The reply of `tree_get` once a scan exists. */
export interface TreeStateJson {
  completed: boolean;
  error: string | null;
  error_reason: string | null;
  error_os_code: number | null;
  tree: TreeSnapshot;
  scan_measurements: ScanMeasurements | null;
  drive_kind: DriveKind | null;
  storage: StorageReport | null;
  storage_pending: boolean;
}

export interface UnreadableFolderJson {
  path: string;
  privacy_protected: boolean;
}

export interface Volume {
  name: string;
  path: string;
  total_bytes: number | null;
  free_bytes: number | null;
}

export interface ItemActions {
  can_preview: boolean;
  managed_by: string | null;
}

export interface Snapshots {
  names: string[];
  purgeable_bytes: number | null;
}

export interface Restored {
  last: string | null;
  paths: string[];
}

/** Translated texts of the full-disk-access guidance panel. */
export interface PanelText {
  title: string;
  instruction: string;
  footer: string;
  finder: string;
  done: string;
}

/** Why a path may not be moved to the trash. */
export type Refusal =
  | {
      code:
        | "scan_root"
        | "volume_root"
        | "system"
        | "app_bundle"
        | "user_folder"
        | "not_in_scan"
        | "missing"
        | "changed"
        | "symlink"
        | "same_name"
        | "same_name_folder";
    }
  | { code: "managed_app"; manager: string }
  | { code: "error"; message: string };

export type RefusalCode = Refusal["code"];

export interface TrashFailure {
  path: string;
  reason: Refusal;
}

export interface TrashOutcome {
  trashed: string[];
  trashed_bytes: number;
  failed: TrashFailure[];
}

/** The trash folder of the home and its scanned size, as [path, bytes]. */
export type TrashSummary = [path: string, bytes: number];
