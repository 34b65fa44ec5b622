export { ResultsView } from "./ResultsView";
export { Sidebar } from "./Sidebar";
export { ContentsRow, shareText } from "./ContentsRow";
export { ContentsTab, contentsRows } from "./ContentsTab";
export { MarkButton } from "./MarkButton";
export { PathText } from "./PathText";
export { ItemName, splitFileName } from "./ItemName";
export { clampSidebarWidth, readSidebarWidth } from "./sidebarWidth";
