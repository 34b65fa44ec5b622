import { useRecoilValue } from "recoil";
import { ExplainPanel, HideDialog } from "../insights";
import { useScreenTracking } from "../analytics";
import { TrashBar } from "../cleanup";
import { ResultsView } from "../results/sidebar";
import { computingSizesAtom } from "../core/store";
import { useAccessResume } from "../scan/access";
import { configuringState } from "../core/store/startState";
import { useTreePoll } from "../scan/useTreePoll";
import { usePreferencesSync } from "../theme/usePreferencesSync";
import { StartScreen } from "../scan/StartScreen";
import { ScanToast } from "../scan/toast";
import { UpdateCard } from "../updates";

/** The root of window "main": every screen of the scan and its results. */
export function MainWindow() {
  usePreferencesSync();
  const restoring = useAccessResume();
  const restartPoll = useTreePoll();
  const configuring = useRecoilValue(configuringState);
  const computing = useRecoilValue(computingSizesAtom);
  useScreenTracking(configuring ? "start" : computing ? "scanning" : "results");

  return (
    <div className="main-window">
      <ResultsView />
      <ScanToast />
      <TrashBar />
      <ExplainPanel />
      <HideDialog />
      <UpdateCard />
      {configuring && !restoring && <StartScreen onConfigured={() => restartPoll()} />}
    </div>
  );
}
