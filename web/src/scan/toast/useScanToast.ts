// The scan toast's logic: which of its three faces shows, what it says, and
// what its buttons do; the taskbar progress follows the same figures.
import { useCallback, useEffect, useRef, useState } from "react";
import { useRecoilValue } from "recoil";
import {
  getNotificationPermission,
  openNotificationSettings,
  requestNotificationPermission,
  setTaskbarProgress,
  type NotificationPermissionState,
} from "../../notifications";
import {
  adminScanningAtom,
  computingSizesAtom,
  driveKindAtom,
  failedRescanAtom,
  rootAtom,
  scanErrorAtom,
  scanFinishedAtom,
  scanProgressBytesAtom,
  scanTargetAtom,
  storageReportAtom,
  trashBarHeightAtom,
} from "../../core/store/atoms";
import { rescan, restartTreePoll, scanName, useSessionStore, volumeReport } from "../session";
import { estimateScanTotal, previousScanTotal, progressFromTotal, type ProgressStage } from "../session/scanTotals";
import type { TimeLeft } from "./ScanEtaEstimator";
import { useFoundBytesPoll } from "./useFoundBytesPoll";

export const FINISHED_TOAST_MS = 6_000;

/** Px between the window's bottom and the toast: above the marked-items bar while it shows. */
export function toastBottom(trashBarHeight: number): number {
  return trashBarHeight > 0 ? 24 + trashBarHeight + 10 : 24;
}

export interface FailedToast {
  face: "failed";
  error: string;
  retry: () => void;
}

export interface FinishedToast {
  face: "finished";
  seconds: number;
  unreadable: number;
  detailsOpen: boolean;
  toggleDetails: () => void;
  dismiss: () => void;
}

export interface RunningToast {
  face: "running";
  adminScanning: boolean;
  /** The scanned volume's or folder's name; empty when unknown. */
  name: string;
  stage: ProgressStage;
  timeLeft: TimeLeft;
  found: number;
  hardDrive: boolean;
  /** The notify button: null when hidden. */
  notify: { asked: boolean; denied: boolean; ask: () => void } | null;
}

export type ScanToastFace = FailedToast | FinishedToast | RunningToast;

/** The toast's face and its distance from the window's bottom, px; null when no toast shows. */
export function useScanToast(): { toast: ScanToastFace; bottom: number } | null {
  const computing = useRecoilValue(computingSizesAtom);
  const adminScanning = useRecoilValue(adminScanningAtom);
  const finished = useRecoilValue(scanFinishedAtom);
  const scanError = useRecoilValue(scanErrorAtom);
  const failedRescan = useRecoilValue(failedRescanAtom);
  const target = useRecoilValue(scanTargetAtom);
  const report = volumeReport(useRecoilValue(storageReportAtom));
  const driveKind = useRecoilValue(driveKindAtom);
  const trashBarHeight = useRecoilValue(trashBarHeightAtom);
  // The snapshot's root counts as the processed root does, without building it.
  const root = useRecoilValue(rootAtom);
  const found = useRecoilValue(scanProgressBytesAtom);
  const store = useSessionStore();

  // Read at every render: a scan that just succeeded has written its own total.
  const previous = target ? previousScanTotal(target.path) : null;
  const total = estimateScanTotal(previous, target?.whole === true && report !== null, report?.used_bytes);
  const stage = adminScanning ? ({ kind: "unknown" } as const) : progressFromTotal(found, total);
  const timeLeft = useFoundBytesPoll(computing, total);

  const [permission, setPermission] = useState<NotificationPermissionState | null>(null);
  const [notifyAsked, setNotifyAsked] = useState(false);
  const [dismissedId, setDismissedId] = useState<number | null>(null);
  const [detailsOpen, setDetailsOpen] = useState(false);
  const finishedId = finished?.id ?? null;
  const finishedIdRef = useRef(finishedId);
  finishedIdRef.current = finishedId;

  const readPermission = useCallback(() => {
    getNotificationPermission().then(setPermission, () => setPermission("unknown"));
  }, []);

  useEffect(() => {
    if (!computing) return;
    // A finish from before this scan is never shown again.
    setDismissedId(finishedIdRef.current);
    setDetailsOpen(false);
    setNotifyAsked(false);
    readPermission();
    window.addEventListener("focus", readPermission);
    return () => window.removeEventListener("focus", readPermission);
  }, [computing, readPermission]);

  const percent = computing && stage.kind === "percent" ? stage.value : null;
  useEffect(() => {
    setTaskbarProgress(percent);
  }, [percent]);
  useEffect(() => () => setTaskbarProgress(null), []);

  const unreadable = root?.unreadable_count ?? 0;
  const showFinished = !computing && finishedId !== null && finishedId !== dismissedId;
  useEffect(() => {
    if (!showFinished || unreadable > 0) return;
    const timer = setTimeout(() => setDismissedId(finishedId), FINISHED_TOAST_MS);
    return () => clearTimeout(timer);
  }, [showFinished, unreadable, finishedId]);

  const bottom = toastBottom(trashBarHeight);
  if (scanError !== null) {
    // A refused rescan is asked for again; any other failure reads the result again.
    const retry = failedRescan ? () => void rescan(store, failedRescan.path) : () => void restartTreePoll(store);
    return { bottom, toast: { face: "failed", error: scanError, retry } };
  }
  if (!computing && !showFinished) return null;
  if (!computing) {
    return {
      bottom,
      toast: {
        face: "finished",
        seconds: finished!.seconds,
        unreadable,
        detailsOpen,
        toggleDetails: () => setDetailsOpen((open) => !open),
        dismiss: () => setDismissedId(finishedId),
      },
    };
  }

  const askToNotify = async () => {
    if (permission === "denied") {
      openNotificationSettings();
      return;
    }
    const answer = await requestNotificationPermission();
    setPermission(answer);
    if (answer === "granted" || answer === "unknown") setNotifyAsked(true);
  };
  const showNotify = !adminScanning && (notifyAsked || permission === "prompt" || permission === "denied");
  return {
    bottom,
    toast: {
      face: "running",
      adminScanning,
      name: scanName(report, target),
      stage,
      timeLeft,
      found,
      hardDrive: driveKind === "hdd",
      notify: showNotify ? { asked: notifyAsked, denied: permission === "denied", ask: () => void askToNotify() } : null,
    },
  };
}
