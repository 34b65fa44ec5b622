// The back end's answer to a tree poll: a scan of `tree` still running,
// with what a test changes laid over it.
import type { TreeStateJson } from "../../src/api";

export function treeStateAnswer(tree: unknown, over: Partial<TreeStateJson> = {}): TreeStateJson {
  return {
    completed: false,
    error: null,
    error_reason: null,
    error_os_code: null,
    tree: tree as TreeStateJson["tree"],
    scan_measurements: null,
    drive_kind: "ssd",
    storage: null,
    storage_pending: false,
    ...over,
  };
}
