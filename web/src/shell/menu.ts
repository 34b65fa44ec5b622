// Native context menus built from items, optionally with RGBA icons.
import { invoke } from "./ipc";

export class Image {
  private constructor(readonly rid: number) {}

  /** An image from RGBA bytes (width x height x 4, rows from the top). */
  static async new(rgba: Uint8Array | number[], width: number, height: number): Promise<Image> {
    const rid = await invoke<number>("plugin:image|new", { rgba: Array.from(rgba), width, height });
    return new Image(rid);
  }

  close(): Promise<void> {
    return invoke<void>("plugin:resources|close", { rid: this.rid });
  }
}

export interface MenuItemOptions {
  text: string;
  enabled?: boolean;
  icon?: Image;
  action?: () => void;
}

export type MenuEntry = MenuItemOptions | { separator: true };

export class Menu {
  private constructor(
    readonly rid: number,
    private readonly actions: Map<string, () => void>,
  ) {}

  static async new(items: MenuEntry[]): Promise<Menu> {
    const actions = new Map<string, () => void>();
    const wire = items.map((item, index) => {
      if ("separator" in item) return { separator: true };
      const id = String(index);
      if (item.action) actions.set(id, item.action);
      return { id, text: item.text, enabled: item.enabled ?? true, icon: item.icon?.rid };
    });
    const rid = await invoke<number>("plugin:menu|new", { items: wire });
    return new Menu(rid, actions);
  }

  /**
   * Pops the menu up at a logical position of the current window; runs the
   * chosen item's action and answers its index, or null when dismissed.
   */
  async popup(at: { x: number; y: number }): Promise<number | null> {
    const chosen = await invoke<string | null>("plugin:menu|popup", {
      rid: this.rid,
      x: Math.round(at.x),
      y: Math.round(at.y),
    });
    if (chosen === null) return null;
    this.actions.get(chosen)?.();
    return Number(chosen);
  }

  close(): Promise<void> {
    return invoke<void>("plugin:resources|close", { rid: this.rid });
  }
}
