export { scanName } from "../session";
export { ScanToast, toastBottom } from "./ScanToast";
export { ScanEtaEstimator } from "./ScanEtaEstimator";
export type { TimeLeft } from "./ScanEtaEstimator";
export {
  estimateScanTotal,
  previousScanTotal,
  progressFromTotal,
  rememberScanTotal,
} from "../session/scanTotals";
export type { ProgressStage } from "../session/scanTotals";
