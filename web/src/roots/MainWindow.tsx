import { useRecoilValue } from "recoil";
import { ExplainPanel, HideDialog } from "../ai";
import { useScreenTracking } from "../analytics";
import { computingSizesAtom } from "../results/store";
import { configuringState } from "../scan/startState";
import { useTreePoll } from "../scan/useTreePoll";
import { usePreferencesSync } from "../theme/usePreferencesSync";
import { StartScreen } from "../scan/StartScreen";

/** The root of window "main": every screen of the scan and its results. */
export function MainWindow() {
  usePreferencesSync();
  // Restoring a view saved before the access guidance arrives with access
  // recovery; until then nothing is ever being restored.
  const restoring = false;
  const restartPoll = useTreePoll();
  const configuring = useRecoilValue(configuringState);
  const computing = useRecoilValue(computingSizesAtom);
  useScreenTracking(configuring ? "start" : computing ? "scanning" : "results");

  return (
    <div className="main-window">
      <ExplainPanel />
      <HideDialog />
      {configuring && !restoring && <StartScreen onConfigured={() => restartPoll()} />}
    </div>
  );
}
