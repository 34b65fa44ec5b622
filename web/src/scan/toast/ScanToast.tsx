// The toast over the chart that follows a scan: what is scanned, how far it
// has come and how long it will take; then a short "finished" note, or the
// failure with a way to read the result again.
import { ScanToastView } from "./ScanToastView";
import { useFocusReturn } from "./useFocusReturn";
import { useScanToast } from "./useScanToast";
import "../../ui/floating.css";
import "./ScanToast.css";

export { FINISHED_TOAST_MS, toastBottom } from "./useScanToast";

export function ScanToast() {
  const shown = useScanToast();
  const focus = useFocusReturn();
  return shown ? <ScanToastView toast={shown.toast} bottom={shown.bottom} focus={focus} /> : null;
}
