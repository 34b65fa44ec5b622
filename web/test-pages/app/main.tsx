// The main window as the program starts it, plus a probe that mirrors the
// scan state of its store on the window for the GUI test to read.
import "@fontsource-variable/geist";
import "@fontsource-variable/geist-mono";
import "../../src/styles/index.css";
import "../../src/roots/roots.css";
import "../../src/i18n/i18n";
import "../../src/theme/theme";
import "../../src/api/backend";
import { StrictMode, useEffect } from "react";
import { createRoot } from "react-dom/client";
import { RecoilRoot, useRecoilValue } from "recoil";
import { computingSizesAtom, rootAtom, scanErrorAtom, storageReportAtom } from "../../src/results/store";
import { MainWindow } from "../../src/roots/MainWindow";
import { configuringState } from "../../src/scan/startState";

export interface PageState {
  configuring: boolean;
  computing: boolean;
  rootName: string | null;
  rootTotal: number | null;
  storage: boolean;
  scanError: string | null;
}

declare global {
  interface Window {
    __QUILLMERE_PAGE_STATE__?: PageState;
  }
}

function StateProbe() {
  const configuring = useRecoilValue(configuringState);
  const computing = useRecoilValue(computingSizesAtom);
  const root = useRecoilValue(rootAtom);
  const storage = useRecoilValue(storageReportAtom);
  const scanError = useRecoilValue(scanErrorAtom);
  useEffect(() => {
    window.__QUILLMERE_PAGE_STATE__ = {
      configuring,
      computing,
      rootName: root?.name ?? null,
      rootTotal: root?.total_size ?? null,
      storage: storage !== null,
      scanError,
    };
  }, [configuring, computing, root, storage, scanError]);
  return null;
}

const container = document.getElementById("root");
if (container) {
  createRoot(container).render(
    <StrictMode>
      <RecoilRoot>
        <MainWindow />
        <StateProbe />
      </RecoilRoot>
    </StrictMode>,
  );
}
