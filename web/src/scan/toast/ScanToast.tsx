// The toast over the chart that follows a scan: what is scanned, how far it
// has come and how long it will take; then a short "finished" note, or the
// failure with a way to read the result again.
import { ScanToastView } from "./ScanToastView";
import { useScanToast } from "./useScanToast";
import "../../ui/floating.css";
import "./ScanToast.css";

export { FINISHED_TOAST_MS, toastBottom } from "./useScanToast";

export function ScanToast() {
  const shown = useScanToast();
  return shown ? <ScanToastView toast={shown.toast} bottom={shown.bottom} /> : null;
}
