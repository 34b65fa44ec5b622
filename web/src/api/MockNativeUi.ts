import type { Menu } from "../shell/menu";
import type { MenuRequest, NativeUi } from "./NativeUi";
import { menuHook, notifyPermissionHook, pickFolderHook } from "./testHooks";

/**
 * The native UI of a test build: each call goes to the hook the test script
 * placed on the window, and to the shell's own UI when it placed none.
 */
export class MockNativeUi implements NativeUi {
  constructor(private readonly native: NativeUi) {}

  async pickFolder(defaultPath: string): Promise<string | null> {
    const hook = pickFolderHook();
    if (!hook) return this.native.pickFolder(defaultPath);
    const picked = await hook(defaultPath);
    return picked ? picked : null;
  }

  async showMenu(request: MenuRequest): Promise<Menu | undefined> {
    const hook = menuHook();
    if (!hook) return this.native.showMenu(request);
    hook(request.path, request.kind, request.entries);
    return undefined;
  }

  async showError(text: string): Promise<void> {
    // A script that takes the menus cannot close a native dialog either.
    if (menuHook()) {
      window.alert(text);
      return;
    }
    return this.native.showError(text);
  }

  browserNotificationPermission(): string {
    return notifyPermissionHook() ?? this.native.browserNotificationPermission();
  }
}
