// What the page's script does once its modules have loaded: error reporting,
// no browser context menu outside editable text, and the window's root, once
// the texts of its language are there.
import { StrictMode, type ReactElement } from "react";
import { createRoot } from "react-dom/client";
import { RecoilRoot } from "recoil";
import { installErrorReporting } from "../analytics";
import { translationReady } from "../i18n";
import { MainWindow } from "./MainWindow";
import { rootForQuery } from "./rootForQuery";

export { rootForQuery } from "./rootForQuery";

/** Whether the web view's own menu may open over this target (editable text only). */
export function allowsNativeContextMenu(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  return target.closest('input, textarea, [contenteditable="true"]') !== null;
}

/**
 * The window's root. The settings window's script is loaded only for it, in
 * step with the texts, so the main window's script does not carry it.
 */
export async function windowRoot(which: "settings" | "main"): Promise<ReactElement> {
  if (which === "main") return <MainWindow />;
  const { SettingsWindow } = await import("./SettingsWindow");
  return <SettingsWindow />;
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
