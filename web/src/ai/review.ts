// The whole-scan review. Only the newest request's answer is applied: a
// reset or a newer start moves the generation on, and a late answer finds
// it changed.
import { useRecoilCallback } from "recoil";
import { i18n, normalizeLanguage } from "../i18n";
import { aiReview } from "./atoms";
import { fetchInsights } from "./client";
import { aiErrorMessage } from "./errorMessage";

let reviewGeneration = 0;
let reviewRunning = false;

/** A review request is in flight. */
export function isReviewRunning(): boolean {
  return reviewRunning;
}

export function useStartReview(): () => Promise<void> {
  return useRecoilCallback(
    ({ set }) =>
      async () => {
        reviewGeneration += 1;
        const g = reviewGeneration;
        reviewRunning = true;
        set(aiReview, { state: "busy" });
        try {
          const data = await fetchInsights(null, normalizeLanguage(i18n.language ?? "en"), true, true);
          if (g === reviewGeneration) set(aiReview, { state: "done", data });
        } catch (e) {
          if (g === reviewGeneration) set(aiReview, { state: "error", message: aiErrorMessage(e) });
        } finally {
          if (g === reviewGeneration) reviewRunning = false;
        }
      },
    [],
  );
}

export function useResetReview(): () => void {
  return useRecoilCallback(
    ({ set }) =>
      () => {
        reviewGeneration += 1;
        reviewRunning = false;
        set(aiReview, { state: "idle" });
      },
    [],
  );
}
