// The chart's colours and tooltips, read from the palette and the message
// catalogue at the moment of drawing.
import { i18n } from "../../i18n/i18n";
import { isolatePath } from "../../ui/bidi";
import { centreColors, nodeColors } from "../../ui/colors";
import { formatBytes } from "../../ui/formatBytes";
import type { ProcessedNode } from "../../core/layout";
import type { Paint } from "./ArcView";

/** First line: the group's count and folder, else the full path; then the size. */
export function tooltipText(node: ProcessedNode): string {
  let head = isolatePath(node.fullPath);
  if (node.group) {
    const key = node.group === "files" ? "files.otherTooltip" : "items.smallerTooltip";
    head = i18n.t(key, { count: node.file_count, folder: isolatePath(node.parent?.fullPath ?? "") });
  }
  const size = node.unreadable ? i18n.t("unreadable.unknownMarker") : formatBytes(node.displaySize);
  return `${head}\n\n${size}`;
}

export const chartPaint: Paint = {
  colors: (node, depth) => (depth === 0 ? centreColors() : nodeColors(node)),
  tooltip: tooltipText,
};
