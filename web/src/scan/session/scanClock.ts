// The record of the scan being run, kept for its "scan_finished" or
// "scan_cancelled" event and for the duration shown when it finishes.
import { AnalyticsClient } from "../../analytics";
import { rememberScanTotal } from "./scanTotals";

export type ScanKind = "initial" | "rescan";

export interface ScanFailure {
  reason: string;
  os_error_code?: number | null;
}

export interface ScanProgressFigures {
  scanned_bytes?: number | null;
  volume_used_bytes?: number | null;
}

interface ScanRecord {
  kind: ScanKind;
  path: string | null;
  started: number;
  scanned_bytes?: number;
  volume_used_bytes?: number;
}

let current: ScanRecord | null = null;

const now = () => performance.now();
const elapsedMs = (r: ScanRecord) => Math.max(0, Math.round(now() - r.started));

export function recordScanStarted(kind: ScanKind = "initial", path: string | null = null): void {
  if (current) {
    const props: Record<string, unknown> = {
      reason: "new_scan",
      kind: current.kind,
      duration_ms: elapsedMs(current),
    };
    if (current.scanned_bytes !== undefined) props.scanned_bytes = current.scanned_bytes;
    if (current.volume_used_bytes !== undefined) props.volume_used_bytes = current.volume_used_bytes;
    AnalyticsClient.track("scan_cancelled", props);
  }
  current = { kind, path, started: now() };
  AnalyticsClient.track("scan_started", { kind });
}

export function recordScanProgress(figures: ScanProgressFigures): void {
  if (!current) return;
  if (typeof figures.scanned_bytes === "number") current.scanned_bytes = figures.scanned_bytes;
  if (typeof figures.volume_used_bytes === "number") current.volume_used_bytes = figures.volume_used_bytes;
}

/**
 * Ends the record of a completed scan and answers its duration in seconds;
 * null when no scan is recorded or it has not completed.
 */
export function recordScanFinished(
  completed: boolean,
  failure?: ScanFailure | null,
  measurements?: object | null,
): number | null {
  if (!current || !completed) return null;
  const record = current;
  current = null;
  const duration = elapsedMs(record);
  // A successful scan's size is what the next scan of the path expects.
  const scanned = (measurements as { scanned_bytes?: unknown } | null | undefined)?.scanned_bytes;
  if (!failure && record.path !== null && typeof scanned === "number" && scanned > 0) {
    rememberScanTotal(record.path, scanned);
  }
  const props: Record<string, unknown> = {
    ...(measurements ?? {}),
    kind: record.kind,
    status: failure ? "failed" : "success",
    duration_ms: duration,
  };
  if (failure) {
    props.failure_reason = failure.reason;
    if (failure.os_error_code !== undefined && failure.os_error_code !== null) {
      props.os_error_code = failure.os_error_code;
    }
  }
  AnalyticsClient.track("scan_finished", props);
  return duration / 1000;
}

export function scanFailureReason(error: unknown): ScanFailure {
  const text = error instanceof Error ? String(error) : typeof error === "string" ? error : String(error);
  return { reason: text.includes("path doesn't exist") ? "not_found" : "start_failed" };
}
