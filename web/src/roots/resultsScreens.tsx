// What window "main" shows once a scan has started, loaded apart from the
// start screen's script (see MainWindow).
import { TrashBar } from "../cleanup";
import { ExplainPanel, HideDialog } from "../insights";
import { UpdateCard } from "../updates";

export { ResultsView } from "../results/sidebar";
export { ScanToast } from "../scan/toast";

/** The bars, panels and cards over the results, in their stacking order. */
export function ResultsPanels() {
  return (
    <>
      <TrashBar />
      <ExplainPanel />
      <HideDialog />
      <UpdateCard />
    </>
  );
}
