// The item menu: which entries an item gets, shown through the native UI.
import { aiAvailable } from "../ai/available";
import { AnalyticsClient } from "../analytics";
import { nativeUi } from "../api";
import type { MenuChoice } from "../api";
import { i18n } from "../i18n";
import type { Menu } from "../shell/menu";
import * as clipboard from "../shell/clipboard";
import { fileManagerLabelKey, isBrowserMode } from "../platform";
import { trashMenuIcon } from "./trashIcon";
import type { TrashState } from "./useTrashState";

/** "files" is a synthetic group of small items; it is also the analytics "item_kind". */
export type ItemKind = "folder" | "file" | "files";

export interface ItemMenuHandlers {
  explain: (path: string) => void;
  preview?: (path: string) => void;
  manage?: (path: string) => void;
  exclude: (path: string) => void;
  openFinder: (path: string) => void;
  mark: (path: string) => void;
  unmark: (path: string) => void;
}

/** What the menu needs of the event that opened it. */
export interface ItemMenuEvent {
  preventDefault(): void;
  clientX?: number;
  clientY?: number;
  target?: EventTarget | null;
  currentTarget?: EventTarget | null;
}

export type ItemMenuEntry = MenuChoice;

/** The entries of an item's menu, in order; `hideRefused`: why the item can't be hidden, null when it can. */
export function itemMenuEntries(
  path: string,
  kind: ItemKind,
  trash: TrashState,
  handlers: ItemMenuHandlers,
  hideRefused: string | null = null,
): ItemMenuEntry[] {
  const t = i18n.t.bind(i18n);
  const entries: ItemMenuEntry[] = [];
  const none = () => {};
  switch (trash.state) {
    case "can-mark":
      entries.push({
        text: t("contextMenu.markForDeletion"),
        enabled: true,
        action: () => handlers.mark(path),
        destructive: true,
        separatorAfter: true,
      });
      break;
    case "marked":
      entries.push({ text: t("contextMenu.unmark"), enabled: true, action: () => handlers.unmark(path), separatorAfter: true });
      break;
    case "inside-marked":
      entries.push({ text: t("contextMenu.insideMarked"), enabled: false, action: none, separatorAfter: true });
      break;
    case "blocked":
      entries.push({
        text: t("contextMenu.cantTrash", { reason: trash.reason }),
        enabled: false,
        action: none,
        separatorAfter: true,
      });
      break;
    case "none":
      break;
  }
  const { preview, manage } = handlers;
  if (kind === "file" && preview) {
    entries.push({ text: t("contextMenu.preview"), enabled: true, action: () => preview(path) });
  }
  if (manage) {
    entries.push({ text: t("contextMenu.openSteam"), enabled: true, action: () => manage(path) });
  }
  // Hiding keeps its list on this computer, so only the question to the AI
  // service waits for the service.
  if (kind !== "files" && aiAvailable) {
    entries.push({
      text: `✨ ${t("ai.explain")}`,
      enabled: true,
      action: () => handlers.explain(path),
      separatorAfter: true,
      ai: true,
    });
  }
  if (kind !== "files" && hideRefused !== null) {
    entries.push({ text: hideRefused, enabled: false, action: none });
  } else if (kind !== "files") {
    entries.push({ text: t("contextMenu.exclude"), enabled: true, action: () => handlers.exclude(path) });
  }
  entries.push({
    text: t(fileManagerLabelKey),
    enabled: true,
    action: () => {
      AnalyticsClient.track("action_clicked", {
        screen: "results",
        action: "show_in_file_manager",
        source: "context_menu",
        item_kind: kind,
      });
      handlers.openFinder(path);
    },
  });
  entries.push({
    text: t("contextMenu.copyPath"),
    enabled: true,
    action: () => {
      AnalyticsClient.track("action_clicked", {
        screen: "results",
        action: "copy_path",
        source: "context_menu",
        item_kind: kind,
      });
      copyText(path);
    },
  });
  return entries;
}

function copyText(text: string): void {
  // Outside the shell (browser mode) the page's own clipboard stands in.
  const written = isBrowserMode
    ? (navigator.clipboard?.writeText(text) ?? Promise.reject("no clipboard"))
    : clipboard.writeText(text);
  written.catch((e: unknown) => console.warn("copying the path failed", e));
}

/** Where the menu opens: the pointer, or below the focused element for a key press. */
function menuPosition(event: ItemMenuEvent): { x: number; y: number } {
  if (typeof event.clientX === "number" && typeof event.clientY === "number") {
    return { x: event.clientX, y: event.clientY };
  }
  const el = event.currentTarget ?? event.target;
  if (el instanceof Element) {
    const box = el.getBoundingClientRect();
    return { x: box.left, y: box.bottom };
  }
  return { x: 0, y: 0 };
}

/**
 * Builds and shows the item menu at the event's position. Answers the
 * native menu once it has closed, or nothing when a test build's script
 * took the entries.
 */
export async function showItemContextMenu(
  event: ItemMenuEvent,
  path: string,
  kind: ItemKind,
  trash: TrashState,
  handlers: ItemMenuHandlers,
  hideRefused: string | null = null,
): Promise<Menu | undefined> {
  event.preventDefault();
  const entries = itemMenuEntries(path, kind, trash, handlers, hideRefused);
  return nativeUi.showMenu({ path, kind, entries, at: menuPosition(event), destructiveIcon: trashMenuIcon });
}
