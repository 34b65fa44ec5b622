// What window "main" shows once there are results, loaded apart from the
// start screen's script (see MainWindow).
import { TrashBar } from "../cleanup";
import { ExplainPanel, HideDialog } from "../insights";
import { UpdateCard } from "../updates";

export { ResultsView } from "../results/sidebar";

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
