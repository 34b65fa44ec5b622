// Heads the results sidebar: the scanned volume, how full it is, how much
// of it a whole-root scan has read, and the way back to the start screen.
import { useEffect, useRef, useState } from "react";
import type { CSSProperties } from "react";
import { useTranslation } from "react-i18next";
import { useRecoilState, useRecoilValue } from "recoil";
import { AnalyticsClient } from "../../analytics";
import {
  adminScanningAtom,
  computingSizesAtom,
  rootAtom,
  scanProgressBytesAtom,
  scanTargetAtom,
  storageReportAtom,
} from "../../core/store/atoms";
import { Button } from "../../ui/Button";
import { formatBytes } from "../../ui/formatBytes";
import { configuringState } from "../../core/store/startState";
import { useStorageRefresh } from "../useStorageRefresh";
import "./StoragePanel.css";

const percent = (part: number, whole: number) => `${Math.min(100, Math.max(0, (part / whole) * 100))}%`;

export function StoragePanel() {
  const { t } = useTranslation();
  const stored = useRecoilValue(storageReportAtom);
  const report = stored !== null && stored.capacity_bytes > 0 ? stored : null;
  const computing = useRecoilValue(computingSizesAtom);
  const adminScanning = useRecoilValue(adminScanningAtom);
  const rootName = useRecoilValue(rootAtom)?.name ?? "";
  const found = useRecoilValue(scanProgressBytesAtom);
  const target = useRecoilValue(scanTargetAtom);
  const [configuring, setConfiguring] = useRecoilState(configuringState);
  const refresh = useStorageRefresh();
  const [open, setOpen] = useState(false);
  const barRef = useRef<HTMLButtonElement>(null);
  const cardRef = useRef<HTMLDivElement>(null);

  const name = report?.volume_name || rootName;
  const reading = report !== null && computing && !adminScanning && target?.whole === true;
  const readBytes = report === null ? 0 : Math.min(found, report.used_bytes);
  const isOpen = open && report !== null;

  useEffect(() => {
    if (report === null) setOpen(false);
  }, [report]);

  // Between scans the figures follow what happened elsewhere (a trash
  // emptied in another program) when the user comes back to the window;
  // not while the start screen covers them.
  const hasReport = report !== null;
  useEffect(() => {
    if (!hasReport || computing || configuring) return;
    const onFocus = () => {
      refresh().catch((e: unknown) => console.warn("refreshing the storage figures failed", e));
    };
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [hasReport, computing, configuring, refresh]);

  useEffect(() => {
    if (!isOpen) return;
    const onPress = (e: PointerEvent) => {
      const inside = [barRef.current, cardRef.current].some((el) => el?.contains(e.target as Node));
      if (!inside) setOpen(false);
    };
    document.addEventListener("pointerdown", onPress, true);
    return () => document.removeEventListener("pointerdown", onPress, true);
  }, [isOpen]);

  const rows: Array<[string, number]> = report
    ? [
        ["storage.used", report.used_bytes],
        ["storage.free", report.free_bytes],
        ...(computing ? [] : ([["storage.unaccounted", report.unaccounted_bytes]] as Array<[string, number]>)),
      ]
    : [];

  return (
    <section className="storage-panel" aria-label={t("storage.title")}>
      <div className="storage-head">
        <div className="storage-names">
          <div className="storage-name" dir="auto">
            {name}
          </div>
          {report ? (
            <div className="storage-free">
              {t("storage.freeOf", { free: formatBytes(report.free_bytes), total: formatBytes(report.capacity_bytes) })}
            </div>
          ) : (
            // The figures come after the tree: their room is kept so the
            // list below does not move under the pointer when they arrive.
            <div className="storage-free storage-room" aria-hidden="true">
              {"\u00a0"}
            </div>
          )}
        </div>
        <Button
          className="storage-new-scan"
          disabled={computing || adminScanning}
          onClick={() => {
            AnalyticsClient.track("action_clicked", { screen: "results", action: "new_scan" });
            setConfiguring(true);
          }}
        >
          {t("app.newScan")}
        </Button>
      </div>
      {!report && <div className="storage-bar-room storage-room" aria-hidden="true" />}
      {report && (
        <button
          ref={barRef}
          type="button"
          className={reading ? "storage-bar storage-bar-reading" : "storage-bar"}
          aria-label={t("storage.barLabel", {
            name,
            used: formatBytes(report.used_bytes),
            free: formatBytes(report.free_bytes),
            total: formatBytes(report.capacity_bytes),
          })}
          aria-haspopup="dialog"
          aria-expanded={isOpen}
          onPointerEnter={() => setOpen(true)}
          onPointerLeave={() => setOpen(false)}
          onClick={() => setOpen((o) => !o)}
          onBlur={() => setOpen(false)}
          onKeyDown={(e) => {
            if (e.key === "Escape" && isOpen) {
              e.preventDefault();
              e.stopPropagation();
              setOpen(false);
            }
          }}
        >
          <span
            className="storage-used"
            data-testid="storage-used"
            style={{ width: percent(report.used_bytes, report.capacity_bytes) } as CSSProperties}
          />
          {reading && (
            <span
              className="storage-read"
              data-testid="storage-read"
              style={{ width: percent(readBytes, report.capacity_bytes) } as CSSProperties}
            />
          )}
        </button>
      )}
      {report && reading && (
        <div className="storage-reading tabular">
          {t("storage.readOfUsed", { read: formatBytes(readBytes), used: formatBytes(report.used_bytes) })}
        </div>
      )}
      {report && isOpen && (
        <div ref={cardRef} className="storage-card" role="dialog" aria-label={t("storage.detailsTitle")}>
          <dl className="storage-rows">
            {rows.map(([key, bytes]) => (
              <div className="storage-row" key={key}>
                <dt>{t(key)}</dt>
                <dd className="mono tabular">{formatBytes(bytes)}</dd>
              </div>
            ))}
          </dl>
          {!computing && <p className="storage-note">{t("storage.unaccountedNote")}</p>}
        </div>
      )}
    </section>
  );
}
