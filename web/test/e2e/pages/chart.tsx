// A rig-only page: the sunburst and breadcrumb on the real store and tree
// poll, fed by a scan on the mock back end, in a pane that fills the window.
// It stands in for the results screen until that screen hosts the chart.
import "@fontsource-variable/geist";
import "../../../src/styles/index.css";
import "../../../src/i18n/i18n";
import "../../../src/theme/theme";
import { useEffect, useRef, useState } from "react";
import { createRoot } from "react-dom/client";
import { RecoilRoot, useRecoilValue } from "recoil";
import { backendApi } from "../../../src/api/backend";
import { Breadcrumb } from "../../../src/results/chart/Breadcrumb";
import { SunburstView } from "../../../src/results/chart/SunburstView";
import {
  computingSizesAtom,
  currentSvgTreeSelector,
  highlightPathSelector,
  maxRadiusPixelsAtom,
  stackAtom,
} from "../../../src/core/store";
import { useTreePoll } from "../../../src/scan/useTreePoll";

const scanPath = new URLSearchParams(window.location.search).get("path") ?? "/home/user";

function State() {
  // Published for the test file: what the store holds right now.
  const stack = useRecoilValue(stackAtom);
  const radius = useRecoilValue(maxRadiusPixelsAtom);
  const computing = useRecoilValue(computingSizesAtom);
  const highlight = useRecoilValue(highlightPathSelector);
  // Finished: the scan was seen running and has stopped.
  const sawComputing = useRef(false);
  if (computing) sawComputing.current = true;
  const finished = sawComputing.current && !computing;
  useEffect(() => {
    document.body.dataset.finished = String(finished);
    document.body.dataset.stack = JSON.stringify(stack);
    document.body.dataset.radius = String(radius);
    document.body.dataset.computing = String(computing);
    document.body.dataset.highlight = highlight ?? "";
  }, [stack, radius, computing, highlight, finished]);
  return null;
}

function ChartPage() {
  const restart = useTreePoll();
  const arcs = useRecoilValue(currentSvgTreeSelector);
  const [area, setArea] = useState<HTMLDivElement | null>(null);
  useEffect(() => {
    void backendApi.treeInitialize(scanPath).then(() => restart());
  }, [restart]);
  return (
    <div style={{ position: "relative", display: "flex", width: "100vw", height: "100vh", padding: "0.5rem", boxSizing: "border-box" }}>
      <State />
      <Breadcrumb />
      <div ref={setArea} style={{ position: "relative", flex: 1 }}>
        <SunburstView arcs={arcs} area={area} />
      </div>
    </div>
  );
}

createRoot(document.getElementById("root")!).render(
  <RecoilRoot>
    <ChartPage />
  </RecoilRoot>,
);
