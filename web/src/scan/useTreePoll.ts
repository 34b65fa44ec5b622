// Keeps the tree store in step with the back end's scan: polls tree_get
// after every start of work until the tree is complete and the storage
// figures are in.
import { useCallback, useEffect, useRef } from "react";
import { useRecoilCallback } from "recoil";
import { recordScanFinished, recordScanProgress } from "../analytics";
import { backendApi } from "../api";
import type { TreeStateJson } from "../api";
import {
  computingSizesAtom,
  driveKindAtom,
  providePollRestart,
  rootAtom,
  scanErrorAtom,
  scanFinishedAtom,
  storageReportAtom,
} from "../results/store";
import { errorText } from "../ui/errorText";
import { subscribeScanFinished } from "./subscribeScanFinished";
import { TreePoller } from "./TreePoller";
import type { Attempt, IsCurrent, Subscribe } from "./TreePoller";

export const TREE_POLL_INTERVAL_MS = 1_000;
/** Consecutive failed reads before the scan is reported unreadable. */
const FAILURES_BEFORE_ERROR = 3;

// At most one tree poll runs in the page.
let activePoll: (() => void) | null = null;
// A whole-tree poll also brings the storage figures; one of the figures alone
// must not replace it.
let activeKind: "tree" | "storage" | null = null;
// Raised at every restart and stop: an answer of an older poll is dropped
// even when it arrives after its poller was replaced.
let pollGeneration = 0;

/**
 * Stops the running tree poll, if any, and drops its answers still on the
 * way. A scan start calls it before it records the new scan: an answer
 * served before the back end switched scans describes the old one.
 */
export function stopTreePoll(): void {
  pollGeneration += 1;
  const stop = activePoll;
  activePoll = null;
  activeKind = null;
  stop?.();
}

/** Runs `attempt` as the page's one tree poll, in place of the one running. */
function runActivePoll(kind: "tree" | "storage", attempt: Attempt, subscribe?: Subscribe): () => void {
  stopTreePoll();
  const generation = pollGeneration;
  const release = () => {
    if (activePoll !== stop) return;
    activePoll = null;
    activeKind = null;
  };
  const stopPoller = TreePoller(
    async (isCurrent) => {
      const current = () => isCurrent() && pollGeneration === generation;
      await attempt(current);
      // Finished: the poller stops by itself.
      if (current()) release();
    },
    TREE_POLL_INTERVAL_MS,
    subscribe,
  );
  function stop() {
    stopPoller();
    release();
  }
  activePoll = stop;
  activeKind = kind;
  return stop;
}

/**
 * Answers a function that polls until the storage figures measured anew
 * are in, and copies only them into the store: the tree the page holds is
 * complete already, and rebuilding it for every answer would be wasted work.
 */
export function useStorageFiguresPoll(): () => () => void {
  const applyFigures = useRecoilCallback(
    ({ set }) =>
      (answer: TreeStateJson) => {
        if (answer.storage !== null || !answer.storage_pending) set(storageReportAtom, answer.storage ?? null);
      },
    [],
  );
  return useCallback(() => {
    // The running tree poll goes on until the new figures are in.
    if (activeKind === "tree") return () => {};
    let failures = 0;
    let stop: () => void = () => {};
    const attempt = async (isCurrent: IsCurrent) => {
      let answer: TreeStateJson | null;
      try {
        answer = await backendApi.treeGet();
      } catch (e) {
        // The last figures stay; a back end that keeps failing is not asked forever.
        if (isCurrent() && ++failures >= FAILURES_BEFORE_ERROR) stop();
        throw e;
      }
      if (!isCurrent()) throw new Error("stale answer");
      failures = 0;
      if (answer === null) return;
      applyFigures(answer);
      if (answer.storage_pending) throw new Error("Disk metadata is still being computed");
    };
    stop = runActivePoll("storage", attempt);
    return stop;
  }, [applyFigures]);
}

export function useTreePoll(): () => () => void {
  const failures = useRef(0);

  const applyAnswer = useRecoilCallback(
    ({ snapshot, set }) =>
      (answer: TreeStateJson) => {
        set(rootAtom, answer.tree);
        let report = snapshot.getLoadable(storageReportAtom).getValue();
        // While the figures are being measured the previous ones stay.
        if (answer.storage !== null || !answer.storage_pending) {
          report = answer.storage ?? null;
          set(storageReportAtom, report);
        }
        set(driveKindAtom, answer.drive_kind ?? null);
        set(computingSizesAtom, !answer.completed);
        if (!answer.completed) recordScanProgress({ volume_used_bytes: report?.used_bytes });

        const failure =
          answer.error !== null && answer.error !== undefined
            ? { reason: answer.error_reason ?? "other", os_error_code: answer.error_os_code ?? undefined }
            : undefined;
        const seconds = recordScanFinished(answer.completed, failure, answer.scan_measurements ?? undefined);
        if (seconds !== null) set(scanFinishedAtom, { seconds, id: Date.now() });
        set(scanErrorAtom, answer.error ?? null);
      },
    [],
  );

  const reportUnreadable = useRecoilCallback(
    ({ set }) =>
      (e: unknown) => {
        set(scanErrorAtom, errorText(e));
        recordScanFinished(true, { reason: "results_unreadable" });
      },
    [],
  );

  const clearError = useRecoilCallback(({ set }) => () => set(scanErrorAtom, null), []);

  const restart = useCallback(() => {
    const attempt = async (isCurrent: IsCurrent) => {
      let answer: TreeStateJson | null;
      try {
        answer = await backendApi.treeGet();
      } catch (e) {
        if (isCurrent()) {
          console.error("reading the scan failed", e);
          failures.current += 1;
          if (failures.current >= FAILURES_BEFORE_ERROR) reportUnreadable(e);
        }
        throw e;
      }
      if (!isCurrent()) throw new Error("stale answer");
      failures.current = 0;
      if (answer === null) throw new Error("Tree not found");
      applyAnswer(answer);
      if (!answer.completed || answer.storage_pending) {
        throw new Error("Tree or disk metadata is still being computed");
      }
    };

    clearError();
    return runActivePoll("tree", attempt, subscribeScanFinished);
  }, [applyAnswer, reportUnreadable, clearError]);

  useEffect(() => providePollRestart(restart), [restart]);
  return restart;
}
