// The scan session: the page's one tree poll, the scan clock and the
// transitions of a scan, as plain actions on the store.
export { pollStorageFigures, restartTreePoll, stopTreePoll, TREE_POLL_INTERVAL_MS } from "./poller";
export { scanName, volumeReport } from "./finishNotice";
export { applyTreeAnswer, setComputing } from "./progress";
export { recordScanFinished, recordScanProgress, recordScanStarted, scanFailureReason } from "./scanClock";
export type { ScanFailure, ScanKind, ScanProgressFigures } from "./scanClock";
export { useSessionStore } from "./store";
export type { SessionStore } from "./store";
export { measureAsAdmin, rescan, rescanAfterAccess, restoreView, startScan } from "./transitions";
export type { SavedView } from "./transitions";
