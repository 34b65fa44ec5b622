// The toast over the chart that follows a scan: what is scanned, how far it
// has come and how long it will take; then a short "finished" note, or the
// failure with a way to read the result again.
import { useCallback, useEffect, useRef, useState } from "react";
import type { CSSProperties } from "react";
import { useTranslation } from "react-i18next";
import { useRecoilValue } from "recoil";
import {
  formatDuration,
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
  processedTreeSelector,
  scanErrorAtom,
  scanFinishedAtom,
  scanProgressBytesAtom,
  scanTargetAtom,
  storageReportAtom,
  trashBarHeightAtom,
} from "../../core/store";
import { Confetti } from "../../ui/Confetti";
import { formatBytes } from "../../ui/formatBytes";
import { restartTreePoll, scanName, useSessionStore, volumeReport } from "../session";
import { estimateScanTotal, previousScanTotal, progressFromTotal } from "../session/scanTotals";
import { useFoundBytesPoll } from "./useFoundBytesPoll";
import "../../ui/floating.css";
import "./ScanToast.css";
import { isolateName } from "../../ui/bidi";

export const FINISHED_TOAST_MS = 6_000;

/** Px between the window's bottom and the toast: above the marked-items bar while it shows. */
export function toastBottom(trashBarHeight: number): number {
  return trashBarHeight > 0 ? 24 + trashBarHeight + 10 : 24;
}

function WarningIcon() {
  return (
    <svg width={16} height={16} viewBox="0 0 16 16" aria-hidden="true">
      <path d="M8 2.2 14.2 13H1.8Z" fill="none" stroke="currentColor" strokeWidth={1.5} strokeLinejoin="round" />
      <path d="M8 6.5v3M8 11.4v.1" stroke="currentColor" strokeWidth={1.5} strokeLinecap="round" />
    </svg>
  );
}

function CheckIcon() {
  return (
    <svg width={16} height={16} viewBox="0 0 16 16" aria-hidden="true">
      <path d="m3.5 8.3 3 3 6-6.3" fill="none" stroke="#fff" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

function BellIcon() {
  return (
    <svg width={14} height={14} viewBox="0 0 16 16" aria-hidden="true">
      <path
        d="M4 11V7.5a4 4 0 0 1 8 0V11l1.2 1.5H2.8ZM6.5 14a1.6 1.6 0 0 0 3 0"
        fill="none"
        stroke="currentColor"
        strokeWidth={1.4}
        strokeLinejoin="round"
        strokeLinecap="round"
      />
    </svg>
  );
}

function CloseIcon() {
  return (
    <svg width={14} height={14} viewBox="0 0 14 14" aria-hidden="true">
      <path d="M3.5 3.5l7 7M10.5 3.5l-7 7" stroke="currentColor" strokeWidth={1.6} strokeLinecap="round" />
    </svg>
  );
}

export function ScanToast() {
  const { t } = useTranslation();
  const computing = useRecoilValue(computingSizesAtom);
  const adminScanning = useRecoilValue(adminScanningAtom);
  const finished = useRecoilValue(scanFinishedAtom);
  const scanError = useRecoilValue(scanErrorAtom);
  const target = useRecoilValue(scanTargetAtom);
  const storedReport = useRecoilValue(storageReportAtom);
  const report = volumeReport(storedReport);
  const driveKind = useRecoilValue(driveKindAtom);
  const trashBarHeight = useRecoilValue(trashBarHeightAtom);
  const root = useRecoilValue(processedTreeSelector)?.tree ?? null;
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

  const name = scanName(report, target);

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

  const style = { bottom: `${toastBottom(trashBarHeight)}px` } as CSSProperties;

  if (scanError !== null) {
    return (
      <div className="scan-toast floating-card toast-in" role="alert" style={style}>
        <div className="scan-toast-row">
          <span className="floating-badge scan-toast-circle scan-toast-circle-warn">
            <WarningIcon />
          </span>
          <div className="scan-toast-body">
            <div className="scan-toast-title">{t("app.scanFailed")}</div>
            <div className="scan-toast-error mono">{scanError}</div>
          </div>
          <button type="button" className="btn btn-secondary scan-toast-action" onClick={() => void restartTreePoll(store)}>
            {t("toast.retry")}
          </button>
        </div>
      </div>
    );
  }

  if (!computing && !showFinished) return null;

  if (!computing) {
    return (
      <div className="scan-toast floating-card toast-in" role="status" style={style}>
        <div className="scan-toast-row">
          <span className="floating-badge scan-toast-circle scan-toast-circle-done pop">
            <CheckIcon />
            <Confetti />
          </span>
          <div className="scan-toast-body">
            <div className="scan-toast-title">{t("toast.scanFinished", { time: formatDuration(finished!.seconds) })}</div>
            {unreadable > 0 && (
              <button
                type="button"
                className="scan-toast-warn"
                aria-expanded={detailsOpen}
                onClick={() => setDetailsOpen((open) => !open)}
              >
                <WarningIcon />
                <span>{t("toast.unreadableLabel")}</span>
              </button>
            )}
          </div>
          <button
            type="button"
            className="scan-toast-close"
            aria-label={t("toast.dismiss")}
            title={t("toast.dismiss")}
            onClick={() => setDismissedId(finishedId)}
          >
            <CloseIcon />
          </button>
        </div>
        {detailsOpen && unreadable > 0 && (
          <p className="scan-toast-details">{t("toast.unreadable", { count: unreadable })}</p>
        )}
      </div>
    );
  }

  const title = adminScanning
    ? t("toast.scanningAdmin")
    : name
      ? t("toast.scanningName", { name: isolateName(name) })
      : t("toast.scanning");
  const showNotify = notifyAsked || permission === "prompt" || permission === "denied";
  const lines: JSX.Element[] = [];
  if (!adminScanning) {
    if (stage.kind === "almostDone") lines.push(<span key="almost">{t("toast.almostDone")}</span>);
    else if (timeLeft.kind === "minutes") lines.push(<span key="eta">{t("toast.minutesLeft", { count: timeLeft.count })}</span>);
    else if (timeLeft.kind === "lessThanMinute") lines.push(<span key="eta">{t("toast.lessThanMinute")}</span>);
    if (stage.kind === "unknown" && found > 0) lines.push(<span key="found">{t("toast.found", { size: formatBytes(found) })}</span>);
    if (driveKind === "hdd") lines.push(<span key="hdd">{t("toast.hardDrive")}</span>);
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

  return (
    <div className="scan-toast scan-toast-running floating-card toast-in" role="status" style={style}>
      <div className="scan-toast-row">
        <span className="floating-badge scan-toast-circle">
          <span className="scan-toast-ring animate-spin" aria-hidden="true" />
        </span>
        <div className="scan-toast-body">
          <div className="scan-toast-title-line">
            <span className="scan-toast-title">{title}</span>
            {stage.kind === "percent" && (
              <span className="scan-toast-percent tabular">{t("toast.percent", { value: stage.value })}</span>
            )}
          </div>
          {(lines.length > 0 || (!adminScanning && showNotify)) && (
            <div className="scan-toast-lines">
              {lines}
              {!adminScanning && showNotify && (
                <button
                  type="button"
                  className="scan-toast-notify"
                  disabled={notifyAsked}
                  onClick={() => void askToNotify()}
                >
                  <BellIcon />
                  <span>
                    {t(notifyAsked ? "toast.notifyOn" : permission === "denied" ? "toast.notifyTurnOn" : "toast.notifyMe")}
                  </span>
                </button>
              )}
            </div>
          )}
        </div>
      </div>
      {stage.kind === "percent" ? (
        <div
          className="scan-toast-bar"
          role="progressbar"
          aria-label={t("toast.progressLabel")}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={stage.value}
        >
          <span className="scan-toast-fill" style={{ width: `${stage.value}%` }} />
        </div>
      ) : (
        <div className="scan-toast-bar scan-toast-bar-busy" aria-hidden="true">
          <span className="scan-toast-sweep indeterminate" />
        </div>
      )}
    </div>
  );
}
