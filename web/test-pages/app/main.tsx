// The program's windows as it starts them (the main window, or the settings
// window for "?settings"), plus probes for the native GUI tests and the
// start-up benchmark: one mirrors the scan state of the store on the window,
// one notes when the user first saw each stage painted, and one follows the
// page's usage events until the back end has answered them.
import "./firstModule";
import "../../src/roots/pageStart";
import { lazy, StrictMode, Suspense, useEffect, useLayoutEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { RecoilRoot, useRecoilValue } from "recoil";
import {
  adminScanningAtom,
  computingSizesAtom,
  markedAtom,
  rootAtom,
  scanErrorAtom,
  storageReportAtom,
} from "../../src/core/store/atoms";
import { rootForQuery, windowRoot } from "../../src/roots/bootstrap";
import { translationReady } from "../../src/i18n";
import { configuringState } from "../../src/core/store/startState";
import { listen } from "../../src/shell";
import { shellTransport, type AnalyticsEvent } from "../../src/analytics/AnalyticsClient";

export interface PageState {
  configuring: boolean;
  computing: boolean;
  adminScanning: boolean;
  rootName: string | null;
  rootTotal: number | null;
  currentPath: string | null;
  marked: readonly string[];
  storage: boolean;
  scanError: string | null;
}

/** Wall-clock milliseconds (Date.now()) of the first frame painted after each stage. */
export interface PaintMarks {
  targetsPainted?: number;
  /** When the back end's "scan-finished" event reached the page (not a paint). */
  scanFinished?: number;
  /** When the store's completed scan was first committed to the page (before its paint). */
  completedCommit?: number;
  firstChart?: number;
  completedChart?: number;
}

const CurrentPath = lazy(() => import("./CurrentPath"));

/**
 * The page's usage events: those the back end has answered (so recorded), in
 * the order of their answers, and how many are still on their way.
 */
export interface AnalyticsProbe {
  answered: AnalyticsEvent[];
  pending: number;
}

declare global {
  interface Window {
    __QUILLMERE_PAGE_STATE__?: PageState;
    __QUILLMERE_PAINT_MARKS__?: PaintMarks;
    __QUILLMERE_ANALYTICS__?: AnalyticsProbe;
  }
}

performance.mark("qm-modules-done");

const marks: PaintMarks = {};
window.__QUILLMERE_PAINT_MARKS__ = marks;
listen("scan-finished", () => {
  marks.scanFinished ??= Date.now();
}).catch(() => {});

// The page sends its events without waiting for them; a test that quits
// waits here first, or the exit's own events may overtake them. Each still
// goes out as the page sent it.
const analytics: AnalyticsProbe = { answered: [], pending: 0 };
window.__QUILLMERE_ANALYTICS__ = analytics;
const send = shellTransport.send;
shellTransport.send = (event) => {
  const sent = send(event);
  analytics.pending += 1;
  sent.then(
    () => {
      analytics.answered.push(event);
      analytics.pending -= 1;
    },
    () => {
      analytics.pending -= 1;
    },
  );
  return sent;
};

// Two frames: the first callback runs before the frame is painted, the second
// once it has been.
function afterPaint(note: () => void) {
  requestAnimationFrame(() => requestAnimationFrame(note));
}

function checkMarks() {
  const state = window.__QUILLMERE_PAGE_STATE__;
  if (marks.targetsPainted === undefined && document.querySelector(".target-option-name")) {
    afterPaint(() => {
      if (marks.targetsPainted !== undefined) return;
      marks.targetsPainted = Date.now();
      performance.mark("qm-targets-painted");
    });
  }
  const arcs = document.querySelector(".sunburst .arc") !== null;
  if (arcs && marks.firstChart === undefined) {
    afterPaint(() => (marks.firstChart ??= Date.now()));
  }
  const completed = state && !state.configuring && !state.computing && state.rootName;
  if (completed && marks.scanFinished !== undefined) marks.completedCommit ??= Date.now();
  if (arcs && marks.completedChart === undefined && completed) {
    afterPaint(() => (marks.completedChart ??= Date.now()));
  }
}

function StateProbe() {
  const configuring = useRecoilValue(configuringState);
  const computing = useRecoilValue(computingSizesAtom);
  const adminScanning = useRecoilValue(adminScanningAtom);
  const root = useRecoilValue(rootAtom);
  const [currentPath, setCurrentPath] = useState<string | null>(null);
  const marked = useRecoilValue(markedAtom);
  const storage = useRecoilValue(storageReportAtom);
  const scanError = useRecoilValue(scanErrorAtom);
  useLayoutEffect(() => {
    performance.mark("qm-first-commit");
    afterPaint(() => {
      performance.mark("qm-first-frame");
      void document.fonts.ready.then(() => performance.mark("qm-fonts-ready"));
    });
  }, []);
  useEffect(() => {
    window.__QUILLMERE_PAGE_STATE__ = {
      configuring,
      computing,
      adminScanning,
      rootName: root?.name ?? null,
      rootTotal: root?.total_size ?? null,
      currentPath,
      marked,
      storage: storage !== null,
      scanError,
    };
    checkMarks();
  }, [configuring, computing, adminScanning, root, currentPath, marked, storage, scanError]);
  // At commit time, before that frame paints: the first commit may already
  // list the volumes.
  useLayoutEffect(() => {
    checkMarks();
    const observer = new MutationObserver(checkMarks);
    observer.observe(document.body, { childList: true, subtree: true });
    return () => observer.disconnect();
  }, []);
  return (
    <Suspense fallback={null}>
      <CurrentPath onChange={setCurrentPath} />
    </Suspense>
  );
}

// As the program's page does: the first frame once its language's texts are there.
const which = rootForQuery(window.location.search);
void Promise.all([windowRoot(which), translationReady()]).then(([root]) => {
  performance.mark("qm-render");
  const container = document.getElementById("root");
  if (!container) return;
  createRoot(container).render(
    <StrictMode>
      <RecoilRoot>
        {root}
        {which === "main" && <StateProbe />}
      </RecoilRoot>
    </StrictMode>,
  );
});
