// What the mock back end answers: one scenario per test (or per `npm run
// mock`). Scenarios are plain data; a test starts from a named one and
// changes what it needs, or scripts single replies on the running server.
import type {
  ItemActions,
  Refusal,
  ScanMeasurements,
  TrashSummary,
  Volume,
} from "../../src/api/types";
import { homeAiFacts, type AiScenario } from "./ai";
import { dir, file, unreadableDir, type MockNode } from "./tree";

const GiB = 1024 ** 3;
const MiB = 1024 ** 2;

export interface ScanFailure {
  message: string;
  reason: string;
  osCode: number | null;
}

export interface Scenario {
  name: string;
  /** The folder tree any scan finds; its root takes the scanned path's name. */
  tree: MockNode;
  /** tree_get polls answered as still building before the scan completes. */
  pollsToComplete: number;
  /** When set, the scan ends in this failure instead of completing. */
  failure: ScanFailure | null;
  /** A scan already finished at this path when the server starts. */
  scannedAtStart: string | null;
  /** Figures of the scanned volume; null: the root is not a mount point. */
  storage: { volumeName: string; capacityBytes: number; freeBytes: number } | null;
  volumes: Volume[];
  sandboxed: boolean;
  /** Paths tree_initialize refuses, with the back end's text. */
  refuseStart: Record<string, string>;
  /** trash_check and trash_items refusals by path, besides the scan root's. */
  refusals: Record<string, Refusal>;
  /** Paths whose move fails after passing the checks (trash::Failure "error"). */
  trashErrors: Record<string, string>;
  /**
   * A rescan of the scan root finds the tree above again, whatever was moved
   * to the trash since (as if it had been put back), so a long walk never
   * runs out of items.
   */
  rescanRestores: boolean;
  /** The trash folder's path relative to the scan root, or null. */
  trashFolder: string | null;
  itemActions: Record<string, ItemActions>;
  ai: AiScenario;
}

export function measurements(totalBytes: number, unreadable: number, capacity: number | null): ScanMeasurements {
  return {
    scan_duration_ms: 1830,
    scanned_bytes: totalBytes,
    volume_capacity_bytes: capacity,
    target_kind: "folder",
    drive_kind: "ssd",
    removable: false,
    volume_used_bytes: null,
    unreadable_count: unreadable,
    tail_ms: 40,
    timed_out_folders: 0,
    cloud_skipped_folders: 0,
    file_system: "ext4",
    folder_count: 12,
    file_count: 140,
    hard_link_count: 0,
    standard_listing_count: 12,
    listing_ms: 90,
    slowest_listing_ms: 12,
    largest_folder_entries: 60,
    scan_threads: 8,
  };
}

function homeTree(): MockNode {
  return dir("home", [
    dir("Videos", [file("holiday.mkv", 4 * GiB), file("talk.mp4", 700 * MiB)]),
    dir("Projects", [
      dir("web", [dir("node_modules", [], { ownBytes: 900 * MiB, fileCount: 4000 }), file("bundle.js", 3 * MiB)]),
      dir("photos-raw", [file("IMG_0001.CR3", 40 * MiB), file("IMG_0002.CR3", 38 * MiB)]),
    ]),
    dir("Downloads", [file("installer.iso", 2 * GiB), file("notes.pdf", 2 * MiB)], { ownBytes: 64 * 1024, fileCount: 3 }),
    dir(".cache", [dir("thumbnails", [], { ownBytes: 120 * MiB, fileCount: 900 })]),
    dir(".local", [dir("share", [dir("Trash", [file("old.tar", 300 * MiB)])])]),
    unreadableDir("lost+found"),
    unreadableDir("Private", true),
  ]);
}

/** A finished scan after a few polls, with storage figures and two unreadable folders. */
export function basicScenario(): Scenario {
  return {
    name: "basic",
    tree: homeTree(),
    pollsToComplete: 3,
    failure: null,
    scannedAtStart: null,
    storage: { volumeName: "home", capacityBytes: 500 * GiB, freeBytes: 320 * GiB },
    volumes: [
      { name: "/", path: "/", total_bytes: 500 * GiB, free_bytes: 320 * GiB },
      { name: "backup", path: "/media/backup", total_bytes: 2000 * GiB, free_bytes: null },
    ],
    sandboxed: false,
    refuseStart: { "/does/not/exist": "path doesn't exist" },
    refusals: {},
    trashErrors: {},
    rescanRestores: false,
    trashFolder: ".local/share/Trash",
    itemActions: {},
    // A build without an AI endpoint, as shipped by default.
    ai: { available: false, facts: homeAiFacts(), excluded: [] },
  };
}

/** The scan fails: the scanned folder cannot be read. */
export function failingScanScenario(): Scenario {
  return {
    ...basicScenario(),
    name: "scan-fails",
    pollsToComplete: 2,
    failure: { message: "cannot read folder: Permission denied (os error 13)", reason: "permission_denied", osCode: 13 },
    storage: null,
  };
}

/** A scan that takes many polls, for progress screens. */
export function slowScanScenario(): Scenario {
  return { ...basicScenario(), name: "slow", pollsToComplete: 40 };
}

/** Results already there when the page opens (a scan was finished earlier). */
export function scannedScenario(): Scenario {
  return { ...basicScenario(), name: "scanned", scannedAtStart: "/home/user" };
}

/** Results already there, in a build with an AI service. */
export function aiScenario(): Scenario {
  const base = scannedScenario();
  return { ...base, name: "ai", ai: { ...base.ai, available: true } };
}

export const scenarios: Record<string, () => Scenario> = {
  basic: basicScenario,
  "scan-fails": failingScanScenario,
  slow: slowScanScenario,
  scanned: scannedScenario,
  ai: aiScenario,
};

export type { TrashSummary };
