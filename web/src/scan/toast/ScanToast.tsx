// The toast over the chart that follows a scan: what is scanned, how far it
// has come and how long it will take; then a short "finished" note, or the
// failure with a way to read the result again.
import { useState } from "react";
import { useStepAside } from "../../ui/floatingLayers";
import { useBoxWatch } from "../../ui/useBoxWatch";
import { ScanToastView } from "./ScanToastView";
import { useFocusReturn } from "./useFocusReturn";
import { useScanToast } from "./useScanToast";
import "../../ui/floating.css";
import "./ScanToast.css";

export { FINISHED_TOAST_MS, toastBottom } from "./useScanToast";

/**
 * The room the toast takes above the trash bar (`--scan-toast-room`: its
 * height and the 10 px gap), so that the bar's list leaves it that much of a
 * short window; removed when no toast shows.
 */
function publishRoom(card: HTMLElement): void {
  // The layout height: the toast scales in, and a transformed box measures short.
  document.documentElement.style.setProperty("--scan-toast-room", `${card.offsetHeight + 10}px`);
}

function clearRoom(): void {
  document.documentElement.style.removeProperty("--scan-toast-room");
}

export function ScanToast() {
  const shown = useScanToast();
  const focus = useFocusReturn();
  const [card, setCard] = useState<HTMLDivElement | null>(null);
  useBoxWatch(card, publishRoom, clearRoom);
  // Where a short window leaves no room for it whole between the trash bar
  // and the breadcrumb, it waits until there is.
  const aside = useStepAside(card, "scan-toast", { toRoom: true });
  return shown ? <ScanToastView toast={shown.toast} bottom={shown.bottom} aside={aside} cardRef={setCard} focus={focus} /> : null;
}
