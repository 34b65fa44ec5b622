// A rig-only page: the page's real facade and hook accessors, reachable
// from a test file through window.__rig. Never part of the shipped page.
import { backendApi } from "../../../src/api/backend";
import { MockBackendApi } from "../../../src/api/MockBackendApi";
import { menuHook, pickFolderHook, testHooksEnabled } from "../../../src/api/testHooks";
import { isBrowserMode } from "../../../src/platform";

const rig = {
  backendApi,
  isMock: backendApi instanceof MockBackendApi,
  isBrowserMode,
  testHooksEnabled: testHooksEnabled(),
  hasMenuHook: () => menuHook() !== undefined,
  pickFolder: (defaultPath: string) => Promise.resolve(pickFolderHook()?.(defaultPath) ?? null),
  /** Runs a facade call; answers its reply or the text of its failure. */
  async call(method: keyof typeof backendApi, ...args: unknown[]): Promise<{ ok: unknown } | { error: string; isError: boolean }> {
    try {
      const fn = backendApi[method] as (...a: unknown[]) => Promise<unknown>;
      return { ok: (await fn.apply(backendApi, args)) ?? null };
    } catch (e) {
      return { error: e instanceof Error ? e.message : String(e), isError: e instanceof Error };
    }
  },
};

declare global {
  interface Window {
    __rig?: typeof rig;
  }
}
window.__rig = rig;
document.body.dataset.ready = "true";
