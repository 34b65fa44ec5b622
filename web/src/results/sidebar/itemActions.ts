// The item menu and the trash state come from the clean-up flow; the rows
// use them through this one module.
export { showInFileManager, useItemMenu, useTrashState } from "../../cleanup";
export type { TrashAnswer } from "../../cleanup";
