// The scan toast's three faces: running, finished and failed.
import type { CSSProperties, Ref } from "react";
import { useTranslation } from "react-i18next";
import { formatDuration } from "../../notifications";
import { Confetti } from "../../ui/Confetti";
import { ASIDE } from "../../ui/floatingLayers";
import { formatBytes } from "../../ui/formatBytes";
import { LineIcon } from "../../ui/LineIcon";
import { isolateName } from "../../ui/bidi";
import { useBusyButton } from "../../ui/useBusyButton";
import { useScrollRegion } from "../../ui/useScrollRegion";
import { translateBackendError } from "../translateBackendError";
import type { ToastFocusHandlers } from "./useFocusReturn";
import type { FailedToast, FinishedToast, RunningToast, ScanToastFace } from "./useScanToast";

function WarningIcon() {
  return (
    <LineIcon box={16} strokeWidth={1.5}>
      <path d="M8 2.2 14.2 13H1.8Z" />
      <path d="M8 6.5v3M8 11.4v.1" />
    </LineIcon>
  );
}

function CheckIcon() {
  return (
    <LineIcon className="scan-toast-check" box={16}>
      <path d="m3.5 8.3 3 3 6-6.3" />
    </LineIcon>
  );
}

function BellIcon() {
  return (
    <LineIcon size={14} box={16} strokeWidth={1.4}>
      <path d="M4 11V7.5a4 4 0 0 1 8 0V11l1.2 1.5H2.8ZM6.5 14a1.6 1.6 0 0 0 3 0" />
    </LineIcon>
  );
}

function CloseIcon() {
  return (
    <LineIcon size={14} box={14} strokeWidth={1.6}>
      <path d="M3.5 3.5l7 7M10.5 3.5l-7 7" />
    </LineIcon>
  );
}

/** What each face's card carries: its place, whether it waits, its element and its focus handlers. */
interface Layer {
  style: CSSProperties;
  aside: boolean;
  cardRef: Ref<HTMLDivElement>;
  focus?: ToastFocusHandlers;
}

/** The card's own props: the floating layer it is, and the class it takes while it waits. */
function cardProps(kind: string, { style, aside, cardRef, focus }: Layer) {
  return {
    ref: cardRef,
    className: `scan-toast${kind} floating-card toast-in${aside ? ` ${ASIDE}` : ""}`,
    "data-floating": "scan-toast",
    style,
    ...focus,
  };
}

function FailedToastView({ toast, layer }: { toast: FailedToast; layer: Layer }) {
  const { t } = useTranslation();
  return (
    <div {...cardProps("", layer)} role="alert">
      <div className="scan-toast-row">
        <span className="floating-badge scan-toast-circle scan-toast-circle-warn">
          <WarningIcon />
        </span>
        <div className="scan-toast-body">
          <div className="scan-toast-title">{t("app.scanFailed")}</div>
          <div className="scan-toast-error mono">{translateBackendError(toast.error, t)}</div>
        </div>
        <button type="button" className="btn btn-secondary scan-toast-action" onClick={toast.retry}>
          {t("toast.retry")}
        </button>
      </div>
    </div>
  );
}

function FinishedToastView({ toast, layer }: { toast: FinishedToast; layer: Layer }) {
  const { t } = useTranslation();
  const { unreadable, detailsOpen } = toast;
  const details = useScrollRegion<HTMLParagraphElement>({ label: t("toast.unreadableLabel") });
  return (
    <div {...cardProps("", layer)} role="status">
      <div className="scan-toast-row">
        <span className="floating-badge scan-toast-circle scan-toast-circle-done pop">
          <CheckIcon />
          <Confetti />
        </span>
        <div className="scan-toast-body">
          <div className="scan-toast-title">{t("toast.scanFinished", { time: formatDuration(toast.seconds) })}</div>
          {unreadable > 0 && (
            <button type="button" className="scan-toast-warn" aria-expanded={detailsOpen} onClick={toast.toggleDetails}>
              <WarningIcon />
              <span>{t("toast.unreadableLabel")}</span>
            </button>
          )}
        </div>
        <button
          type="button"
          className="icon-btn"
          aria-label={t("toast.dismiss")}
          title={t("toast.dismiss")}
          onClick={toast.dismiss}
        >
          <CloseIcon />
        </button>
      </div>
      {detailsOpen && unreadable > 0 && <p className="scan-toast-details" {...details}>{t("toast.unreadable", { count: unreadable })}</p>}
    </div>
  );
}

/** Asks to be told when the scan ends; once asked it says so and keeps focus until focus moves on. */
function NotifyButton({ notify }: { notify: NonNullable<RunningToast["notify"]> }) {
  const { t } = useTranslation();
  const busy = useBusyButton(notify.asked, notify.ask);
  return (
    <button type="button" className="scan-toast-notify" {...busy}>
      <BellIcon />
      <span>{t(notify.asked ? "toast.notifyOn" : notify.denied ? "toast.notifyTurnOn" : "toast.notifyMe")}</span>
    </button>
  );
}

function RunningToastView({ toast, layer }: { toast: RunningToast; layer: Layer }) {
  const { t } = useTranslation();
  const { adminScanning, name, stage, timeLeft, found, notify } = toast;
  const title = adminScanning
    ? t("toast.scanningAdmin")
    : name
      ? t("toast.scanningName", { name: isolateName(name) })
      : t("toast.scanning");
  const lines: JSX.Element[] = [];
  if (!adminScanning) {
    if (stage.kind === "almostDone") lines.push(<span key="almost">{t("toast.almostDone")}</span>);
    else if (timeLeft.kind === "minutes") lines.push(<span key="eta">{t("toast.minutesLeft", { count: timeLeft.count })}</span>);
    else if (timeLeft.kind === "lessThanMinute") lines.push(<span key="eta">{t("toast.lessThanMinute")}</span>);
    if (stage.kind === "unknown" && found > 0) lines.push(<span key="found">{t("toast.found", { size: formatBytes(found) })}</span>);
    if (toast.hardDrive) lines.push(<span key="hdd">{t("toast.hardDrive")}</span>);
  }

  return (
    <div {...cardProps(" scan-toast-running", layer)} role="status">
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
          {(lines.length > 0 || notify) && (
            <div className="scan-toast-lines">
              {lines}
              {notify && <NotifyButton notify={notify} />}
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

export function ScanToastView({
  toast,
  bottom,
  aside = false,
  cardRef,
  focus,
}: {
  toast: ScanToastFace;
  bottom: number;
  /** Waiting its turn: not drawn (ui/floatingLayers). */
  aside?: boolean;
  cardRef: Ref<HTMLDivElement>;
  focus?: ToastFocusHandlers;
}) {
  const layer: Layer = { style: { bottom: `${bottom}px` }, aside, cardRef, focus };
  switch (toast.face) {
    case "failed":
      return <FailedToastView toast={toast} layer={layer} />;
    case "finished": {
      // The face that stays: never higher than the breadcrumb's floor. Where
      // that leaves too little room for its details, it waits (ScanToast).
      const held = { ...layer, style: { ...layer.style, maxHeight: `calc(100vh - ${bottom}px - var(--floating-top))` } };
      return <FinishedToastView toast={toast} layer={held} />;
    }
    case "running":
      return <RunningToastView toast={toast} layer={layer} />;
  }
}
