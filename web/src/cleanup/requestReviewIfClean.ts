import { backendApi } from "../api";
import type { TrashOutcome } from "../api";

/** Asks for a store review after a clean-up that moved something and failed nowhere. */
export async function requestReviewIfClean(outcome: TrashOutcome): Promise<void> {
  if (outcome.trashed.length === 0 || outcome.failed.length > 0) return;
  try {
    await backendApi.requestReview();
  } catch {
    console.warn("Couldn't request an App Store review");
  }
}
