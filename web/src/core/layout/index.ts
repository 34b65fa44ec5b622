export type { GroupKind, ProcessedNode, ProcessedTree, SunburstArc, TreeSnapshot } from "./ProcessedNode";
export { GROUP_SUFFIX, hasUnknownSize, isLeafItem, keyPath } from "./ProcessedNode";
export { buildProcessedTree } from "./buildProcessedTree";
export type { ProcessOptions } from "./buildProcessedTree";
export { sunburstLayout, unreadablePlaceholderSize } from "./sunburstLayout";
