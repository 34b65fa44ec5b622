// The desktop notification of a scan just finished, sent where the finish is
// applied: once per finish, with the name and size as they are then.
import type { StorageReport } from "../../api";
import { i18n } from "../../i18n";
import { formatDuration, getNotificationPermission, notifyScanFinished } from "../../notifications";
import { scanTargetAtom, storageReportAtom } from "../../core/store/atoms";
import type { ScanTarget } from "../../core/store/atoms";
import { formatBytes } from "../../ui/formatBytes";
import { pathSeparator } from "../../platform";
import type { SessionStore } from "./store";

/** The volume's name, else the last part of the scanned path, else the path. */
export function scanName(report: StorageReport | null, target: ScanTarget | null, separator = pathSeparator): string {
  if (report?.volume_name) return report.volume_name;
  if (!target) return "";
  const parts = target.path.split(separator).filter((p) => p !== "");
  return parts.at(-1) ?? target.path;
}

/** The storage report when it describes a volume. */
export function volumeReport(report: StorageReport | null): StorageReport | null {
  return report !== null && report.capacity_bytes > 0 ? report : null;
}

/** Sends the notice of a scan that took `seconds`, when notifications are allowed. */
export async function sendFinishNotice(store: SessionStore, seconds: number): Promise<void> {
  const name = scanName(volumeReport(store.get(storageReportAtom)), store.get(scanTargetAtom));
  // The results' selectors come with the results' script, not the start screen's.
  const { processedTreeSelector } = await import("../../core/store/selectors");
  const size = store.get(processedTreeSelector)?.tree.displaySize ?? 0;
  const allowed = await getNotificationPermission().catch(() => "unknown");
  if (allowed !== "granted" && allowed !== "unknown") return;
  await notifyScanFinished(
    i18n.t("notify.title", { name }),
    i18n.t("notify.body", { size: formatBytes(size), time: formatDuration(seconds) }),
  );
}
