import { atom } from "recoil";
import type { InsightsRequest, ReviewState } from "./types";

/** Open explanation requests, oldest first, one per path. */
export const insightsRequest = atom<readonly InsightsRequest[]>({ key: "insightsRequest", default: [] });
/** The request whose card is to be brought into view. */
export const insightsActiveRequest = atom<InsightsRequest | null>({ key: "insightsActiveRequest", default: null });
/** The whole-scan review. */
export const aiReview = atom<ReviewState>({ key: "aiReview", default: { state: "idle" } });
