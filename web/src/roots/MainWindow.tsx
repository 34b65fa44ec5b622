import { lazy, Suspense, useCallback, useLayoutEffect, useRef, type RefObject } from "react";
import { useRecoilValue } from "recoil";
import { useScreenTracking } from "../analytics";
import { computingSizesAtom } from "../core/store/atoms";
import { useAccessResume } from "../scan/access";
import { configuringState } from "../core/store/startState";
import { useTreePoll } from "../scan/useTreePoll";
import { usePreferencesSync } from "../theme/usePreferencesSync";
import { StartScreen } from "../scan/StartScreen";
import { focusableWithin } from "../ui/focusable";
import { installFocusOwner, ownFocusProps, rememberFocus, restoreFocus } from "../ui/focusOwner";
import { afterNextFrame } from "./afterNextFrame";

// The results, the panels over them and the scan's toast come in a script of
// their own, loaded once the start screen's has run: none of them shows
// before a scan, and the start screen paints sooner without them.
// It is asked for once the start screen's first frame is painted: asked in the
// first render, its style sheet, fetch and evaluation could land before that
// frame. A window that paints no frames (hidden) asks for it a little later.
let firstFrame: Promise<void> | undefined;
const resultsScreens = () => (firstFrame ??= afterNextFrame(250)).then(() => import("./resultsScreens"));
const ResultsView = lazy(() => resultsScreens().then((m) => ({ default: m.ResultsView })));
const ResultsPanels = lazy(() => resultsScreens().then((m) => ({ default: m.ResultsPanels })));
const ScanToast = lazy(() => resultsScreens().then((m) => ({ default: m.ScanToast })));

/**
 * While the start screen covers the results, nothing behind it can take focus
 * or a click, and focus starts inside it. When it goes, focus returns to the
 * control that opened it, or after a scan start (or with no such control) to
 * the results' first control. Answers what to call when a scan started from
 * the screen.
 */
function useStartScreenFocus(shown: boolean, behind: RefObject<HTMLElement>, layer: RefObject<HTMLElement>): () => void {
  // Whether the scan the screen started has reported itself, and where focus
  // landed as the screen closed (null while it is shown). The report comes
  // just after the state change that closes the screen has been drawn, in the
  // same task; whichever of the two comes later moves focus, so that no key
  // can reach a control in between.
  const scanStarted = useRef(false);
  const landed = useRef<Element | null>(null);
  const stopWaiting = useRef<() => void>(() => {});

  useLayoutEffect(() => {
    const results = behind.current;
    if (!shown || !results) return;
    stopWaiting.current();
    const opener = results.contains(document.activeElement) ? rememberFocus(document.activeElement) : null;
    scanStarted.current = false;
    landed.current = null;
    results.setAttribute("inert", "");
    layer.current?.querySelector<HTMLElement>(".start-screen")?.focus({ preventScroll: true });
    return () => {
      results.removeAttribute("inert");
      // Land at once: a key pressed before the next task must find a control.
      if (scanStarted.current || nowhere()) {
        restoreFocus(scanStarted.current ? null : opener, focusableWithin(results)[0] ?? null);
      }
      landed.current = document.activeElement;
      if (nowhere()) stopWaiting.current = landOnFirstDrawn(results);
    };
  }, [shown, behind, layer]);
  useLayoutEffect(() => () => stopWaiting.current(), []);

  return useCallback(() => {
    scanStarted.current = true;
    const results = behind.current;
    // Reported after the close: the results' first control takes over,
    // unless focus has moved on meanwhile.
    if (results && landed.current !== null && document.activeElement === landed.current && !results.hasAttribute("inert")) {
      restoreFocus(null, focusableWithin(results)[0] ?? null);
    }
    landed.current = null;
  }, [behind]);
}

function nowhere(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body || !active.isConnected;
}

/**
 * The results come in a script of their own: a start screen closed before it
 * has arrived leaves no control to land on. Focus then goes to the results'
 * first control as soon as they draw one (in the same task, before a key can
 * be read), unless it has found a place meanwhile. Answers how to stop
 * waiting.
 */
function landOnFirstDrawn(results: HTMLElement): () => void {
  const observer = new MutationObserver(() => {
    if (!nowhere()) return observer.disconnect();
    const first = focusableWithin(results)[0];
    if (!first) return;
    observer.disconnect();
    restoreFocus(null, first);
  });
  observer.observe(results, { childList: true, subtree: true, attributes: true });
  return () => observer.disconnect();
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
  const scanStarted = useStartScreenFocus(startShown, behind, layer);
  useLayoutEffect(() => (view.current ? installFocusOwner(view.current) : undefined), []);

  return (
    <div className="main-window" ref={view}>
      <div className="main-layer" ref={behind}>
        <Suspense fallback={null}>
          <ResultsView />
        </Suspense>
      </div>
      <Suspense fallback={null}>
        <ScanToast />
        <ResultsPanels />
      </Suspense>
      {startShown && (
        <div className="main-layer" ref={layer} {...ownFocusProps}>
          <StartScreen
            onConfigured={() => {
              scanStarted();
              restartPoll();
            }}
          />
        </div>
      )}
    </div>
  );
}
