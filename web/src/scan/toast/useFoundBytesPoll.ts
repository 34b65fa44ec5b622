// While a scan runs, asks the back end every 500 ms how many bytes it has
// found, and feeds the answers to the store, the scan record and the time
// estimate.
import { useEffect, useRef, useState } from "react";
import { useRecoilValue, useSetRecoilState } from "recoil";
import { backendApi } from "../../api";
import { scanProgressBytesAtom } from "../../core/store/atoms";
import { recordScanProgress } from "../session";
import { scanStartingState } from "../../core/store/startState";
import { withTimeout } from "../../api/withTimeout";
import { ScanEtaEstimator, type TimeLeft } from "./ScanEtaEstimator";

export const FOUND_BYTES_INTERVAL_MS = 500;
export const FOUND_BYTES_LIMIT_MS = 10_000;

/**
 * Polls while `running`; answers the time-left display of the current scan.
 * `total` is read at each answer, so the estimate follows the latest figures.
 */
export function useFoundBytesPoll(running: boolean, total: number | null): TimeLeft {
  const setFound = useSetRecoilState(scanProgressBytesAtom);
  const starting = useRecoilValue(scanStartingState);
  const [display, setDisplay] = useState<TimeLeft>({ kind: "none" });
  const totalRef = useRef(total);
  totalRef.current = total;

  useEffect(() => {
    if (!running) return;
    setFound(0);
    setDisplay({ kind: "none" });
    // The figures answered before the back end took the new scan are the
    // previous scan's final count: wait for the start to be answered.
    if (starting) return;
    const estimator = new ScanEtaEstimator();
    const started = performance.now();
    let live = true;
    let waiting = false;

    const tick = () => {
      if (waiting) return;
      waiting = true;
      withTimeout(backendApi.scanProgressBytes(), FOUND_BYTES_LIMIT_MS).then(
        (bytes) => {
          waiting = false;
          if (!live) return;
          setFound(bytes);
          recordScanProgress({ scanned_bytes: bytes });
          setDisplay(estimator.add(performance.now() - started, bytes, totalRef.current));
        },
        () => {
          // Skipped; the next tick tries again with the figures unchanged.
          waiting = false;
        },
      );
    };
    tick();
    const timer = setInterval(tick, FOUND_BYTES_INTERVAL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [running, starting, setFound]);

  return display;
}
