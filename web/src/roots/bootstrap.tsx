// What the page's script does once its modules have loaded: error reporting,
// the window's root, and no browser context menu outside editable text.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { RecoilRoot } from "recoil";
import { installErrorReporting } from "../analytics";
import { MainWindow } from "./MainWindow";
import { rootForQuery } from "./rootForQuery";
import { SettingsWindow } from "./SettingsWindow";

export { rootForQuery } from "./rootForQuery";

/** Whether the web view's own menu may open over this target (editable text only). */
export function allowsNativeContextMenu(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  return target.closest('input, textarea, [contenteditable="true"]') !== null;
}

export function bootstrap(): void {
  installErrorReporting();
  const which = rootForQuery(window.location.search);
  const container = document.getElementById("root");
  if (container) {
    createRoot(container).render(
      <StrictMode>
        <RecoilRoot>{which === "settings" ? <SettingsWindow /> : <MainWindow />}</RecoilRoot>
      </StrictMode>,
    );
  }
  document.addEventListener("contextmenu", (e) => {
    if (!allowsNativeContextMenu(e.target)) e.preventDefault();
  });
}
