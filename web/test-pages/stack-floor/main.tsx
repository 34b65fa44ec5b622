// The page's stack with nothing of the program's own: React, Recoil and
// i18next with the English texts, rendering one line. The start-up benchmark
// loads it as the program loads its page, so the page's remainder over the
// bare floor splits into what the stack costs and what is ours.
import "./firstModule";
import i18next from "i18next";
import LanguageDetector from "i18next-browser-languagedetector";
import { StrictMode, useLayoutEffect } from "react";
import { createRoot } from "react-dom/client";
import { initReactI18next, useTranslation } from "react-i18next";
import { atom, RecoilRoot, useRecoilValue } from "recoil";
import englishText from "../../locales/en/translation.json?raw";

performance.mark("qm-modules-done");

declare global {
  interface Window {
    webkit?: { messageHandlers: { painted: { postMessage(text: string): void } } };
  }
}

const titleAtom = atom({ key: "titleAtom", default: "app.heroTitle" });

// The marks as wall-clock milliseconds, as the program's are read.
function report() {
  const origin = performance.timeOrigin;
  const navigation = performance.getEntriesByType("navigation")[0] as PerformanceNavigationTiming | undefined;
  const marks: Record<string, number> = {};
  if (navigation) marks.dom_interactive = origin + navigation.domInteractive;
  for (const m of performance.getEntriesByType("mark")) {
    if (m.name.startsWith("qm-")) marks[m.name.slice(3)] = origin + m.startTime;
  }
  window.webkit?.messageHandlers.painted.postMessage(
    JSON.stringify({
      painted: Date.now(),
      navigation: origin,
      script_done: navigation ? origin + navigation.domContentLoadedEventEnd : null,
      marks,
    }),
  );
}

function Line() {
  const { t } = useTranslation();
  const key = useRecoilValue(titleAtom);
  useLayoutEffect(() => {
    performance.mark("qm-first-commit");
    // Two frames: the first callback runs before the frame is painted, the
    // second once it has been.
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        performance.mark("qm-first-frame");
        report();
      }),
    );
  }, []);
  return <p>{t(key)}</p>;
}

void i18next
  .use(LanguageDetector)
  .use(initReactI18next)
  .init({
    resources: { en: { translation: JSON.parse(englishText) as Record<string, unknown> } },
    fallbackLng: "en",
    interpolation: { escapeValue: false },
    initAsync: false,
    react: { useSuspense: false },
  })
  .then(() => {
    performance.mark("qm-render");
    const container = document.getElementById("root");
    if (!container) return;
    createRoot(container).render(
      <StrictMode>
        <RecoilRoot>
          <Line />
        </RecoilRoot>
      </StrictMode>,
    );
  });
