export { ScanToast, scanName, toastBottom } from "./ScanToast";
export { ScanEtaEstimator } from "./ScanEtaEstimator";
export type { TimeLeft } from "./ScanEtaEstimator";
export {
  estimateScanTotal,
  previousScanTotal,
  progressFromTotal,
  rememberScanTotal,
} from "./scanTotals";
export type { ProgressStage } from "./scanTotals";
