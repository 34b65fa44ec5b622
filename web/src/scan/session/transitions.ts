// The scan's transitions: a first scan, a rescan, the return after the
// system's access guidance and the administrator re-measure. Each stops the
// running poll before it records the new scan, since an answer served before
// the back end switched scans describes the old one, and each makes the
// resets its start calls for.
import { insightsHoveredPath } from "../../ai";
import { AnalyticsClient } from "../../analytics";
import { backendApi } from "../../api";
import {
  adminScanningAtom,
  computingSizesAtom,
  hoveredPathAtom,
  ignoredAtom,
  lookAlikeNoticeAtom,
  rootAtom,
  failedRescanAtom,
  rowHoveredPathAtom,
  scanErrorAtom,
  scanTargetAtom,
  stackAtom,
} from "../../core/store/atoms";
import { errorText } from "../../ui/errorText";
import { configuringErrorState, configuringState, pathState, savingConfigState, scanStartingState } from "../../core/store/startState";
import { restartTreePoll, stopTreePoll } from "./poller";
import { setComputing } from "./progress";
import { recordScanFinished, recordScanStarted, scanFailureReason } from "./scanClock";
import type { SessionStore } from "./store";

/**
 * Starts a first scan of `path` (else the chosen root). Re-initialising the
 * root already loaded starts no new scan record. Rejects with the back end's
 * error, whose text is left in configuringErrorState; the poll it stopped
 * then follows the scan the back end still holds. The caller starts the
 * poll once the start succeeded.
 */
export async function startScan(store: SessionStore, path?: string): Promise<void> {
  const root = path ?? store.get(pathState);
  store.set(savingConfigState, true);
  try {
    const wasPolling = stopTreePoll();
    store.set(scanStartingState, true);
    if (store.get(rootAtom)?.name !== root) {
      // The zoom, the hover and what was let go of them belong to the old
      // tree. Cleared here and not on every root change: access recovery
      // restores a saved zoom.
      store.set(stackAtom, []);
      store.set(lookAlikeNoticeAtom, null);
      store.set(hoveredPathAtom, null);
      store.set(rowHoveredPathAtom, null);
      store.set(insightsHoveredPath, null);
      store.set(scanTargetAtom, { path: root, whole: true });
      recordScanStarted("initial", root);
      setComputing(store, true);
    }
    try {
      await backendApi.treeInitialize(root);
    } catch (e) {
      recordScanFinished(true, scanFailureReason(e));
      store.set(computingSizesAtom, false);
      store.set(configuringErrorState, errorText(e));
      if (wasPolling) restartTreePoll(store);
      throw e;
    }
    store.set(configuringState, false);
    store.set(configuringErrorState, null);
  } finally {
    store.set(scanStartingState, false);
    store.set(savingConfigState, false);
  }
}

/**
 * Rescans one folder of the current scan, or the whole root for null or the
 * root's own path. Never rejects: a failure goes to scanErrorAtom.
 */
export async function rescan(store: SessionStore, path: string | null): Promise<void> {
  AnalyticsClient.track("action_clicked", { screen: "results", action: "rescan" });
  const rootName = store.get(rootAtom)?.name ?? "";
  const target = { path: path ?? rootName, whole: path === null || path === rootName };
  store.set(scanTargetAtom, target);
  stopTreePoll();
  recordScanStarted("rescan", target.path);
  store.set(scanStartingState, true);
  setComputing(store, true);
  try {
    await backendApi.treeRescanSubtree(path);
  } catch (e) {
    store.set(scanStartingState, false);
    recordScanFinished(true, scanFailureReason(e));
    store.set(computingSizesAtom, false);
    store.set(scanErrorAtom, errorText(e));
    store.set(failedRescanAtom, { path });
    return;
  }
  store.set(scanStartingState, false);
  restartTreePoll(store);
}

export interface SavedView {
  root: string;
  stack: readonly string[];
  ignored: readonly string[];
}

/**
 * Scans the saved view's root again and brings back its zoom and hidden
 * items. Answers whether the view is back; a failure leaves its text for the
 * start screen. Once `wanted` answers false the store is left alone.
 */
export async function restoreView(store: SessionStore, view: SavedView, wanted: () => boolean): Promise<boolean> {
  stopTreePoll();
  recordScanStarted("initial");
  store.set(scanTargetAtom, { path: view.root, whole: true });
  store.set(scanStartingState, true);
  setComputing(store, true);
  try {
    await backendApi.treeInitialize(view.root);
  } catch (e) {
    // Ended here, or the next scan would close it as cancelled, idle time and all.
    recordScanFinished(true, scanFailureReason(e));
    store.set(scanStartingState, false);
    if (!wanted()) return false;
    store.set(pathState, view.root);
    store.set(configuringErrorState, errorText(e));
    store.set(computingSizesAtom, false);
    return false;
  }
  store.set(scanStartingState, false);
  if (!wanted()) return false;
  store.set(pathState, view.root);
  store.set(stackAtom, view.stack);
  store.set(ignoredAtom, view.ignored);
  store.set(configuringState, false);
  restartTreePoll(store);
  return true;
}

/**
 * Rescans `target` (else the whole root) of the scan loaded and idle, as
 * after access was granted. Answers false when there is none to rescan;
 * rejects with the back end's refusal.
 */
export async function rescanAfterAccess(store: SessionStore, target: string | undefined): Promise<boolean> {
  const root = store.get(rootAtom);
  if (root === null || store.get(computingSizesAtom)) return false;
  await backendApi.treeRescanSubtree(target ?? root.name);
  recordScanStarted("rescan");
  setComputing(store, true);
  restartTreePoll(store);
  return true;
}

/**
 * Measures again, with administrator rights, the folders the scan could not
 * read. Answers the failure's text, null when it went well or the user
 * dismissed the password prompt.
 */
export async function measureAsAdmin(store: SessionStore): Promise<string | null> {
  const wasPolling = stopTreePoll();
  recordScanStarted("rescan");
  store.set(scanStartingState, true);
  setComputing(store, true);
  store.set(adminScanningAtom, true);
  let failure: string | null = null;
  let failed = false;
  try {
    await backendApi.measureAdminOnly();
  } catch (e) {
    failed = true;
    recordScanFinished(true, scanFailureReason(e));
    store.set(computingSizesAtom, false);
    const text = errorText(e);
    // The user dismissed the password prompt: nothing went wrong.
    if (!text.includes("cancelled")) failure = text;
  }
  store.set(scanStartingState, false);
  store.set(adminScanningAtom, false);
  if (!failed || wasPolling) restartTreePoll(store);
  return failure;
}
