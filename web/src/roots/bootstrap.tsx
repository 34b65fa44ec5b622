// What the page's script does once its modules have loaded: error reporting,
// no browser context menu outside editable text, and the window's root, once
// the texts of its language are there.
import { lazy, StrictMode, Suspense, useLayoutEffect, useState, type ReactElement } from "react";
import { createRoot } from "react-dom/client";
import { RecoilRoot } from "recoil";
import { installErrorReporting } from "../analytics";
import { translationReady } from "../i18n";
import { focusableWithin, focusLost, wrapTab } from "../ui/focusable";
import { MainWindow } from "./MainWindow";
import { rootForQuery } from "./rootForQuery";
import { retryableImport, type RetryableImport } from "./retryableImport";
import { DrawFault, ScreenBoundary } from "./ScreenBoundary";

export { rootForQuery } from "./rootForQuery";

/** Whether the web view's own menu may open over this target (editable text only). */
export function allowsNativeContextMenu(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  return target.closest('input, textarea, [contenteditable="true"]') !== null;
}

type SettingsScript = typeof import("./SettingsWindow");

/** After the way on was taken, focus goes to the screen's first control as it draws, not to the page. */
function FocusOnceDrawn({ after }: { after: number }) {
  useLayoutEffect(() => {
    if (after === 0 || !focusLost()) return;
    const screen = document.querySelector<HTMLElement>(".settings-window");
    if (screen) focusableWithin(screen)[0]?.focus();
  }, [after]);
  return null;
}

/** The settings window's screen, drawn again from its script asked for afresh when it failed. */
function SettingsRoot({ script }: { script: RetryableImport<SettingsScript> }) {
  const [attempt, setAttempt] = useState(script.attempt);
  const [tries, setTries] = useState(0);
  const [Screen] = useState(() => new Map<number, ReturnType<typeof lazy>>());
  if (!Screen.has(attempt)) Screen.set(attempt, lazy(() => script.load().then((m) => ({ default: m.SettingsWindow }))));
  const Settings = Screen.get(attempt)!;
  return (
    // Tab goes round the window's controls like a dialog's, whether it shows
    // the settings or the message that they failed.
    <div className="settings-root" onKeyDown={(e) => wrapTab(e, e.currentTarget)}>
      <ScreenBoundary
        screen="settings"
        onRetry={() => {
          script.retry();
          setAttempt(script.attempt);
          setTries((n) => n + 1);
        }}
      >
        <Suspense fallback={null}>
          <Settings />
          <DrawFault screen="settings" />
          <FocusOnceDrawn after={tries} />
        </Suspense>
      </ScreenBoundary>
    </div>
  );
}

/**
 * The window's root. The settings window's script is loaded only for it, in
 * step with the texts, so the main window's script does not carry it; one
 * that did not arrive leaves its window a message and a way to load it again.
 */
export async function windowRoot(which: "settings" | "main"): Promise<ReactElement> {
  if (which === "main") return <MainWindow />;
  const script = retryableImport(() => import("./SettingsWindow"));
  await script.load().catch(() => undefined);
  return <SettingsRoot script={script} />;
}

export async function bootstrap(): Promise<void> {
  installErrorReporting();
  document.addEventListener("contextmenu", (e) => {
    if (!allowsNativeContextMenu(e.target)) e.preventDefault();
  });
  const [root] = await Promise.all([windowRoot(rootForQuery(window.location.search)), translationReady()]);
  const container = document.getElementById("root");
  if (container) {
    createRoot(container).render(
      <StrictMode>
        <RecoilRoot>{root}</RecoilRoot>
      </StrictMode>,
    );
  }
}
