export { UpdateCard } from "./UpdateCard";
export { UpdateCardView } from "./UpdateCardView";
export type { UpdateCardViewProps } from "./UpdateCardView";
export { useUpdateCard, FIRST_CHECK_MS, CHECK_INTERVAL_MS, UP_TO_DATE_MS } from "./useUpdateCard";
export type { UpdateCardActions, UpdateCardState } from "./useUpdateCard";
export { updatesApi, downloadPercent, checkForUpdatesEvent } from "./updatesApi";
export type { UpdateCheck, UpdateProgress } from "./updatesApi";
