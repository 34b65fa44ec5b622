export { useTrashState } from "./useTrashState";
export type { TrashAnswer, TrashState, TrashStateName } from "./useTrashState";
export { trashReasonText } from "./trashReasonText";
export { trashContext } from "./trashContext";
export { useItemMenu } from "./useItemMenu";
export { itemMenuEntries, showItemContextMenu } from "./showItemContextMenu";
export type { ItemKind, ItemMenuEntry, ItemMenuEvent, ItemMenuHandlers } from "./showItemContextMenu";
