// The rows of the Suggestions panel: the visible suggestions, the local
// snapshots and the trash folder, largest first.
import { trashRowMinBytes, type AiItem } from "../ai";
import type { Snapshots, TrashSummary } from "../api";

export interface Removal {
  removed: number;
  left: number;
}

export type SuggestionRow =
  | { kind: "item"; size: number; item: AiItem }
  | { kind: "snapshots"; size: number }
  | { kind: "trash"; size: number; path: string };

export function suggestionRows(
  items: readonly AiItem[],
  snapshots: Snapshots | null,
  removal: Removal | null,
  trash: TrashSummary | null,
): SuggestionRow[] {
  const rows: SuggestionRow[] = items.map((item) => ({ kind: "item", size: item.input.size, item }));
  if (snapshots && (snapshots.names.length > 0 || removal)) {
    rows.push({ kind: "snapshots", size: snapshots.purgeable_bytes ?? 0 });
  }
  if (trash && trash[1] >= trashRowMinBytes) rows.push({ kind: "trash", size: trash[1], path: trash[0] });
  // A stable sort: equal sizes keep items, snapshots, trash in that order.
  return rows.sort((a, b) => b.size - a.size);
}
