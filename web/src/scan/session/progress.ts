// What a scan's progress changes in the store, and the resets that go with
// it: a scan starting forgets what was hovered in the old figures, marks
// belong to one scan root, and the zoom and the marks let go of an item
// that can no longer be told from its look-alike.
import type { TreeStateJson } from "../../api";
import {
  computingSizesAtom,
  driveKindAtom,
  hoveredPathAtom,
  lookAlikeNoticeAtom,
  markedAtom,
  rootAtom,
  rowHoveredPathAtom,
  scanErrorAtom,
  scanFinishedAtom,
  stackAtom,
  storageReportAtom,
} from "../../core/store/atoms";
import { addNotice, settleLookAlikes } from "../../core/store/lookAlikes";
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
  const newRoot = answer.tree.name !== store.get(rootAtom)?.name;
  const marked = newRoot ? [] : store.get(markedAtom);
  const stack = store.get(stackAtom);
  // Set with the tree, so that no view draws it under a key that can no
  // longer be told apart (a restored view's stack meets its first tree here).
  const settled = settleLookAlikes(answer.tree, stack, marked);
  if (newRoot || settled.marked !== marked) store.set(markedAtom, settled.marked);
  if (settled.stack !== stack) store.set(stackAtom, settled.stack);
  const notice = settled.notice;
  if (notice !== null) store.set(lookAlikeNoticeAtom, (was) => addNotice(was, notice));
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
