// The results view's shared state. Each value is replaced whole, never
// changed in place; keys are fixed so that the store can be inspected.
import { atom } from "recoil";
import type { DriveKind, StorageReport } from "../../api";
import type { TreeSnapshot } from "../layout";
import type { LookAlikeNotice } from "./lookAlikes";

/**
 * Why an item can't be hidden: its path reads like another item's, by its
 * own name or by a folder it is in, so the path would name both.
 */
export type HideRefusal = "same_name" | "same_name_folder";

export interface ScanFinished {
  /** Duration of the scan as the front end timed it, with its fraction. */
  seconds: number;
  /** Wall-clock ms when recorded: makes every completion distinct. */
  id: number;
}

export interface ScanTarget {
  path: string;
  /** The whole scan root, not one folder of it. */
  whole: boolean;
}

export const storageReportAtom = atom<StorageReport | null>({ key: "storageReportAtom", default: null });
export const rootAtom = atom<TreeSnapshot | null>({ key: "rootAtom", default: null });
/** Zoom stack of item keys (ProcessedNode.key); the last is the centre; empty = the scan root. */
export const stackAtom = atom<readonly string[]>({ key: "stackAtom", default: [] });
/** Hidden paths exactly as the back end's exclusion list returns them. */
export const ignoredAtom = atom<readonly string[]>({ key: "ignoredAtom", default: [] });
/** The path the hide dialog asks about. */
export const hideRequest = atom<string | null>({ key: "hideRequest", default: null });
/** Why the item the user asked to hide was not asked about (see hideRefusal). */
export const hideRefused = atom<HideRefusal | null>({ key: "hideRefused", default: null });
export const hiddenError = atom<boolean>({ key: "hiddenError", default: false });
/** Marked paths in marking order; none lies inside another. */
export const markedAtom = atom<readonly string[]>({ key: "markedAtom", default: [] });
/** What a poll let go because items came to read alike, until the user closes its notice. */
export const lookAlikeNoticeAtom = atom<LookAlikeNotice | null>({ key: "lookAlikeNoticeAtom", default: null });
export const trashBarHeightAtom = atom<number>({ key: "trashBarHeightAtom", default: 0 });
/** The chart pane's left edge and width in viewport px; null while no results view shows. */
export const chartPaneAtom = atom<{ left: number; width: number } | null>({ key: "chartPaneAtom", default: null });
/** The key of the arc under the pointer; rowHoveredPathAtom: of the row hovered or focused. */
export const hoveredPathAtom = atom<string | null>({ key: "hoveredPathAtom", default: null });
export const rowHoveredPathAtom = atom<string | null>({ key: "rowHoveredPathAtom", default: null });
export const scanFinishedAtom = atom<ScanFinished | null>({ key: "scanFinishedAtom", default: null });
export const scanTargetAtom = atom<ScanTarget | null>({ key: "scanTargetAtom", default: null });
export const scanProgressBytesAtom = atom<number>({ key: "scanProgressBytesAtom", default: 0 });
export const driveKindAtom = atom<DriveKind | null>({ key: "driveKindAtom", default: null });
export const computingSizesAtom = atom<boolean>({ key: "computingSizesAtom", default: false });
export const adminScanningAtom = atom<boolean>({ key: "adminScanningAtom", default: false });
export const scanErrorAtom = atom<string | null>({ key: "scanErrorAtom", default: null });
/** The rescan the back end refused, whose failure scanErrorAtom holds: its Retry asks again. */
export const failedRescanAtom = atom<{ path: string | null } | null>({ key: "failedRescanAtom", default: null });
/** Half the smaller side of the chart area, px; 0 until measured. */
export const maxRadiusPixelsAtom = atom<number>({ key: "maxRadiusPixelsAtom", default: 0 });
