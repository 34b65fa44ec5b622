import * as dialog from "../shell/dialog";
import { invoke } from "../shell/ipc";
import { Menu } from "../shell/menu";
import type { MenuEntry } from "../shell/menu";
import { isBrowserMode, isMac } from "../platform";
import type { MenuRequest, NativeUi } from "./NativeUi";

/** The desktop's own UI through the shell. */
export class IpcNativeUi implements NativeUi {
  async pickFolder(defaultPath: string): Promise<string | null> {
    const picked = await dialog.open({ directory: true, defaultPath });
    return picked ? picked : null;
  }

  async showMenu({ entries, at, destructiveIcon }: MenuRequest): Promise<Menu | undefined> {
    const icon = entries.some((e) => e.destructive) ? await destructiveIcon() : null;
    const items: MenuEntry[] = [];
    for (const entry of entries) {
      items.push({
        text: entry.text,
        enabled: entry.enabled,
        ...(entry.enabled ? { action: entry.action } : {}),
        ...(entry.destructive && icon ? { icon } : {}),
      });
      if (entry.separatorAfter) items.push({ separator: true });
    }
    const menu = await Menu.new(items);
    if (isMac && entries[0]?.destructive) {
      await invoke("style_delete_menu", { rid: menu.rid }).catch(() => console.warn("Couldn't colour the deletion menu"));
    }
    try {
      await menu.popup(at);
    } finally {
      menu.close().catch(() => {});
    }
    return menu;
  }

  async showError(text: string): Promise<void> {
    // Outside the shell the browser's own alert stands in for the dialog.
    if (isBrowserMode) {
      window.alert(text);
      return;
    }
    await dialog.message(text, { kind: "error" }).catch((e: unknown) => console.warn("showing an error failed", e));
  }

  browserNotificationPermission(): string {
    return "prompt";
  }
}
