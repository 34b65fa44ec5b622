// What window "main" shows once a scan has started, loaded apart from the
// start screen's script (see MainWindow).
import type { ReactNode } from "react";
import { TrashBar } from "../cleanup";
import { ExplainPanel, HideDialog } from "../insights";
import { ScanToast } from "../scan/toast";
import { UpdateCard } from "../updates";
import { DrawFault, ScreenBoundary, type ResultsLayerName } from "./ScreenBoundary";

export { ResultsView } from "../results/sidebar";

/** One layer over the results: a fault while drawing it takes down only itself. */
function Layer({ name, children }: { name: ResultsLayerName; children: ReactNode }) {
  return (
    <ScreenBoundary screen={name} placement="layer">
      {children}
      <DrawFault screen={name} />
    </ScreenBoundary>
  );
}

/** The toast, bars, panels and cards over the results, in their stacking order. */
export function ResultsPanels() {
  return (
    <>
      <Layer name="scanToast">
        <ScanToast />
      </Layer>
      <Layer name="trashBar">
        <TrashBar />
      </Layer>
      <Layer name="explainPanel">
        <ExplainPanel />
      </Layer>
      <Layer name="hideDialog">
        <HideDialog />
      </Layer>
      <Layer name="updateCard">
        <UpdateCard />
      </Layer>
    </>
  );
}
