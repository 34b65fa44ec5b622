// What the page's script does once its modules have loaded: error reporting,
// no browser context menu outside editable text, and the window's root, once
// the texts of its language are there.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { RecoilRoot } from "recoil";
import { installErrorReporting } from "../analytics";
import { translationReady } from "../i18n";
import { MainWindow } from "./MainWindow";
import { rootForQuery } from "./rootForQuery";
import { SettingsWindow } from "./SettingsWindow";

export { rootForQuery } from "./rootForQuery";

/** Whether the web view's own menu may open over this target (editable text only). */
export function allowsNativeContextMenu(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  return target.closest('input, textarea, [contenteditable="true"]') !== null;
}

export async function bootstrap(): Promise<void> {
  installErrorReporting();
  document.addEventListener("contextmenu", (e) => {
    if (!allowsNativeContextMenu(e.target)) e.preventDefault();
  });
  const which = rootForQuery(window.location.search);
  await translationReady();
  const container = document.getElementById("root");
  if (container) {
    createRoot(container).render(
      <StrictMode>
        <RecoilRoot>{which === "settings" ? <SettingsWindow /> : <MainWindow />}</RecoilRoot>
      </StrictMode>,
    );
  }
}
