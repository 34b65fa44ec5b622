// What a scan's progress changes in the store, and the resets that go with
// it: a scan starting forgets what was hovered in the old figures, and
// marks belong to one scan root.
import type { TreeStateJson } from "../../api";
import {
  computingSizesAtom,
  driveKindAtom,
  hoveredPathAtom,
  markedAtom,
  rootAtom,
  rowHoveredPathAtom,
  scanErrorAtom,
  scanFinishedAtom,
  storageReportAtom,
} from "../../core/store/atoms";
import { recordScanFinished, recordScanProgress } from "./scanClock";
import { sendFinishNotice } from "./finishNotice";
import type { SessionStore } from "./store";

/** Sets whether sizes are being computed; the hover of the old figures goes when a scan starts. */
export function setComputing(store: SessionStore, computing: boolean): void {
  if (computing && !store.get(computingSizesAtom)) {
    store.set(hoveredPathAtom, null);
    store.set(rowHoveredPathAtom, null);
  }
  store.set(computingSizesAtom, computing);
}

/** Copies one tree_get answer into the store; a completed one ends the scan's record. */
export function applyTreeAnswer(store: SessionStore, answer: TreeStateJson): void {
  if (answer.tree.name !== store.get(rootAtom)?.name) store.set(markedAtom, []);
  store.set(rootAtom, answer.tree);
  // While the figures are being measured the previous ones stay on show.
  if (answer.storage !== null || !answer.storage_pending) store.set(storageReportAtom, answer.storage ?? null);
  store.set(driveKindAtom, answer.drive_kind ?? null);
  setComputing(store, !answer.completed);
  // Only this answer's own figures: the ones kept on show may be another volume's.
  if (!answer.completed) recordScanProgress({ volume_used_bytes: answer.storage?.used_bytes });

  const failure =
    answer.error !== null && answer.error !== undefined
      ? { reason: answer.error_reason ?? "other", os_error_code: answer.error_os_code ?? undefined }
      : undefined;
  const seconds = recordScanFinished(answer.completed, failure, answer.scan_measurements ?? undefined);
  store.set(scanErrorAtom, answer.error ?? null);
  if (seconds !== null) {
    store.set(scanFinishedAtom, { seconds, id: Date.now() });
    sendFinishNotice(store, seconds).catch((e: unknown) => console.warn("the scan-finished notification failed", e));
  }
}
