export { aiAvailable, askAiAvailability, useAiAvailable } from "./available";
export { insightsHoveredPath } from "./insightsHoveredPath";
export { aiReview, insightsActiveRequest, insightsRequest } from "./atoms";
export { fetchExclusions, fetchInsights, setExcluded } from "./client";
export { aiErrorMessage } from "./errorMessage";
export { guideKeyForRule, isWithinAny, splitPath, trashRowMinBytes } from "./panelUtils";
export { isReviewRunning, useResetReview, useStartReview } from "./review";
export { useExplain } from "./useExplain";
export type * from "./types";
