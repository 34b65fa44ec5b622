export { aiAvailable } from "./available";
export { insightsHoveredPath } from "./insightsHoveredPath";
export { fetchExclusions, setExcluded } from "./exclusions";
export { ExplainPanel, HideDialog, SuggestionsPanel } from "./components";
export { useExplain, useResetReview, useReviewCount } from "./hooks";
