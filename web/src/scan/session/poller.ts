// The page's one tree poll: it keeps the store in step with the back end's
// scan by reading tree_get after every start of work until the tree is
// complete and the storage figures are in.
import { backendApi } from "../../api";
import type { TreeStateJson } from "../../api";
import { failedRescanAtom, scanErrorAtom, storageReportAtom } from "../../core/store/atoms";
import { errorText } from "../../ui/errorText";
import { recordScanFinished } from "./scanClock";
import type { SessionStore } from "./store";
import { subscribeScanFinished } from "./subscribeScanFinished";
import { applyTreeAnswer } from "./progress";
import { TreePoller } from "./TreePoller";
import type { Attempt, IsCurrent, Subscribe } from "./TreePoller";

export const TREE_POLL_INTERVAL_MS = 1_000;
/** Consecutive failed reads before the scan is reported unreadable. */
const FAILURES_BEFORE_ERROR = 3;

interface Poll {
  /** A whole-tree poll also brings the storage figures; one of the figures alone must not replace it. */
  kind: "tree" | "storage";
  stop: () => void;
}

let active: Poll | null = null;
// Raised at every start and stop: an answer of an older poll is dropped
// even when it arrives after its poller was replaced.
let generation = 0;

/**
 * Stops the running poll, if any, and drops its answers still on the way.
 * Answers whether one was running. A scan start calls it before it records
 * the new scan: an answer served before the back end switched scans
 * describes the old one.
 */
export function stopTreePoll(): boolean {
  generation += 1;
  const poll = active;
  active = null;
  poll?.stop();
  return poll !== null;
}

/** Runs `attempt` as the page's one poll, in place of the one running. */
function run(kind: Poll["kind"], attempt: Attempt, subscribe?: Subscribe): () => void {
  stopTreePoll();
  const mine = generation;
  const poll: Poll = { kind, stop: () => {} };
  const release = () => {
    if (active === poll) active = null;
  };
  const stopPoller = TreePoller(
    async (isCurrent) => {
      const current = () => isCurrent() && generation === mine;
      await attempt(current);
      // Finished: the poller stops by itself.
      if (current()) release();
    },
    TREE_POLL_INTERVAL_MS,
    subscribe,
  );
  poll.stop = () => {
    stopPoller();
    release();
  };
  active = poll;
  return poll.stop;
}

/**
 * Starts the tree poll in place of any running one, clearing the last
 * failure. Answers the function that stops it.
 */
export function restartTreePoll(store: SessionStore): () => void {
  // Counted per poll: a retry after the failure reads afresh.
  let failures = 0;
  const attempt = async (isCurrent: IsCurrent) => {
    let answer: TreeStateJson | null;
    try {
      answer = await backendApi.treeGet();
    } catch (e) {
      if (isCurrent()) {
        console.error("reading the scan failed", e);
        failures += 1;
        if (failures >= FAILURES_BEFORE_ERROR) {
          store.set(scanErrorAtom, errorText(e));
          recordScanFinished(true, { reason: "results_unreadable" });
        }
      }
      throw e;
    }
    if (!isCurrent()) throw new Error("stale answer");
    failures = 0;
    if (answer === null) throw new Error("Tree not found");
    applyTreeAnswer(store, answer);
    if (!answer.completed || answer.storage_pending) {
      throw new Error("Tree or disk metadata is still being computed");
    }
  };
  store.set(scanErrorAtom, null);
  store.set(failedRescanAtom, null);
  return run("tree", attempt, subscribeScanFinished);
}

/**
 * Polls until the storage figures measured anew are in, and copies only
 * them into the store: the tree the page holds is complete already, and
 * rebuilding it for every answer would be wasted work. A running tree poll
 * brings the figures itself and is left alone.
 */
export function pollStorageFigures(store: SessionStore): () => void {
  if (active?.kind === "tree") return () => {};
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
    if (answer.storage !== null || !answer.storage_pending) store.set(storageReportAtom, answer.storage ?? null);
    if (answer.storage_pending) throw new Error("Disk metadata is still being computed");
  };
  stop = run("storage", attempt);
  return stop;
}
