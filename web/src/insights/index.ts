export { ExplainPanel } from "./ExplainPanel";
export { HideDialog } from "./HideDialog";
export { SuggestionsPanel } from "./SuggestionsPanel";
export { useReviewCount } from "./visibleSuggestions";
