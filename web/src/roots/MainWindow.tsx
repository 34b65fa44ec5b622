import { lazy, Suspense, useCallback, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { useRecoilValue, useSetRecoilState } from "recoil";
import { useScreenTracking } from "../analytics";
import { computingSizesAtom } from "../core/store/atoms";
import { useAccessResume } from "../scan/access";
import { configuringState } from "../core/store/startState";
import { useTreePoll } from "../scan/useTreePoll";
import { usePreferencesSync } from "../theme/usePreferencesSync";
import { StartScreen } from "../scan/StartScreen";
import { firstControl, focusLost, installFocusOwner, ownFocusProps, rememberFocus, restoreFocus, viewLanding } from "../ui/focusOwner";
import { Spinner } from "../ui/Spinner";
import { afterNextFrame } from "./afterNextFrame";
import { retryableImport } from "./retryableImport";
import { DrawFault, ScreenBoundary } from "./ScreenBoundary";

// The results, the panels over them and the scan's toast come in a script of
// their own, loaded once the start screen's has run: none of them shows
// before a scan, and the start screen paints sooner without them.
// It is asked for once the start screen's first frame is painted: asked in the
// first render, its style sheet, fetch and evaluation could land before that
// frame. A window that paints no frames (hidden) asks for it a little later.
// A script that did not arrive can be asked for again (retryableImport); each
// try has its own lazy parts, as a part that failed stays failed.
const resultsScreens = retryableImport(() => afterNextFrame(250).then(() => import("./resultsScreens")));
const part = <K extends "ResultsView" | "ResultsPanels">(name: K) =>
  lazy(() => resultsScreens.load().then((m) => ({ default: m[name] })));
let resultsParts = { attempt: -1, ResultsView: part("ResultsView"), ResultsPanels: part("ResultsPanels") };
function partsOfTry(attempt: number): typeof resultsParts {
  if (resultsParts.attempt !== attempt) {
    resultsParts = { attempt, ResultsView: part("ResultsView"), ResultsPanels: part("ResultsPanels") };
  }
  return resultsParts;
}

/**
 * Where focus goes once a scan has started: the open sidebar tab, which is
 * the results' first control while a scan runs (New scan is disabled then,
 * and the drive's figures come later). Named, so that results drawn after the
 * scan has ended (their script came late) take focus there too, not on New
 * scan, which would send the user straight back.
 */
function afterScan(results: HTMLElement): HTMLElement | null {
  return viewLanding("tab") ?? firstControl(results);
}

/**
 * While the start screen covers the results, nothing behind it can take focus
 * or a click, and focus starts inside it. When it goes, focus returns to the
 * control that opened it, or after a scan start (or with no such control) to
 * the results' first control. Answers what to call when a scan started from
 * the screen, and when the results have drawn.
 */
function useStartScreenFocus(shown: boolean, behind: RefObject<HTMLElement>, layer: RefObject<HTMLElement>) {
  // Whether the scan the screen started has reported itself, and where focus
  // landed as the screen closed (null while it is shown). The report comes
  // just after the state change that closes the screen has been drawn, in the
  // same task; whichever of the two comes later moves focus, so that no key
  // can reach a control in between.
  const scanStarted = useRef(false);
  const landed = useRef<Element | null>(null);

  useLayoutEffect(() => {
    const results = behind.current;
    if (!shown || !results) return;
    const opener = results.contains(document.activeElement) ? rememberFocus(document.activeElement) : null;
    scanStarted.current = false;
    landed.current = null;
    results.setAttribute("inert", "");
    layer.current?.querySelector<HTMLElement>(".start-screen")?.focus({ preventScroll: true });
    return () => {
      results.removeAttribute("inert");
      // Land at once: a key pressed before the next task must find a control.
      if (scanStarted.current) restoreFocus(null, afterScan(results));
      else if (focusLost()) restoreFocus(opener, firstControl(results));
      landed.current = document.activeElement;
    };
  }, [shown, behind, layer]);

  const started = useCallback(() => {
    scanStarted.current = true;
    const results = behind.current;
    // Reported after the close: the results' landing takes over, unless
    // focus has moved on meanwhile.
    if (results && landed.current !== null && document.activeElement === landed.current && !results.hasAttribute("inert")) {
      restoreFocus(null, afterScan(results));
    }
    landed.current = null;
  }, [behind]);

  // The results come in a script of their own: a start screen closed before
  // it arrived left focus on their placeholder, which goes as they draw. In
  // that same commit, before a key can be read, focus lands as the close
  // would have landed it.
  const drawn = useCallback(() => {
    const results = behind.current;
    if (!results || !focusLost() || results.hasAttribute("inert")) return;
    restoreFocus(null, scanStarted.current ? afterScan(results) : firstControl(results));
  }, [behind]);

  return { started, drawn };
}

/**
 * Holds focus where the results will be while their script is on its way
 * (a start screen closed before it arrived): focus is never on nothing.
 */
function ResultsArriving() {
  return (
    <div className="results-arriving" tabIndex={-1}>
      <Spinner />
    </div>
  );
}

/** Calls `onDrawn` in the commit that draws what it stands beside. */
function Drawn({ onDrawn }: { onDrawn: () => void }) {
  useLayoutEffect(onDrawn, [onDrawn]);
  return null;
}

/** The root of window "main": every screen of the scan and its results. */
export function MainWindow() {
  usePreferencesSync();
  const restoring = useAccessResume();
  const restartPoll = useTreePoll();
  const configuring = useRecoilValue(configuringState);
  const computing = useRecoilValue(computingSizesAtom);
  useScreenTracking(configuring ? "start" : computing ? "scanning" : "results");

  const startShown = configuring && !restoring;
  const view = useRef<HTMLDivElement>(null);
  const behind = useRef<HTMLDivElement>(null);
  const layer = useRef<HTMLDivElement>(null);
  const resultsFocus = useStartScreenFocus(startShown, behind, layer);
  useLayoutEffect(() => (view.current ? installFocusOwner(view.current) : undefined), []);

  // The results' script asked for again draws the results and the layers
  // over them, which share it, with the parts of the new try.
  const [attempt, setAttempt] = useState(resultsScreens.attempt);
  const { ResultsView, ResultsPanels } = partsOfTry(attempt);
  const loadAgain = useCallback(() => {
    resultsScreens.retry();
    setAttempt(resultsScreens.attempt);
  }, []);
  const setConfiguring = useSetRecoilState(configuringState);
  const backToStart = useCallback(() => setConfiguring(true), [setConfiguring]);
  const startLanding = useCallback(() => layer.current?.querySelector<HTMLElement>(".start-screen") ?? null, []);
  // Loaded again, the results draw their placeholder at once; it holds focus until they come.
  const resultsLanding = useCallback(() => (behind.current ? firstControl(behind.current) : null), []);

  return (
    <div className="main-window" ref={view}>
      {/* The layer outlives what the boundary draws in it, the failure's message included: all of it is behind the start screen. */}
      <div className="main-layer" ref={behind}>
        <ScreenBoundary screen="results" onRetry={loadAgain} onBackToStart={backToStart} landing={resultsLanding}>
          <Suspense fallback={<ResultsArriving />}>
            <ResultsView />
            <DrawFault screen="results" />
            <Drawn onDrawn={resultsFocus.drawn} />
          </Suspense>
        </ScreenBoundary>
      </div>
      {/* Each layer fails on its own inside; this one stands for the script they share. */}
      <ScreenBoundary screen="panels" placement="layer" onRetry={loadAgain} resetKey={attempt}>
        <Suspense fallback={null}>
          <ResultsPanels />
        </Suspense>
      </ScreenBoundary>
      {startShown && (
        <div className="main-layer" ref={layer} {...ownFocusProps}>
          <ScreenBoundary screen="start" landing={startLanding}>
            <StartScreen
              onConfigured={() => {
                resultsFocus.started();
                restartPoll();
              }}
            />
            <DrawFault screen="start" />
          </ScreenBoundary>
        </div>
      )}
    </div>
  );
}
