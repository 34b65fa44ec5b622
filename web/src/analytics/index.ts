export { AnalyticsClient } from "./AnalyticsClient";
export type { EventProperties } from "./AnalyticsClient";
export { installErrorReporting } from "./installErrorReporting";
export { useScreenTracking } from "./useScreenTracking";
export { recordScanFinished, recordScanProgress, recordScanStarted, scanFailureReason } from "./scanRecord";
export type { ScanFailure, ScanKind, ScanProgressFigures } from "./scanRecord";
