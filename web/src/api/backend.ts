import { isBrowserMode } from "../platform";
import type { BackendApi } from "./BackendApi";
import { IpcBackendApi } from "./IpcBackendApi";
import { MockBackendApi } from "./MockBackendApi";
import { IpcNativeUi } from "./IpcNativeUi";
import { MockNativeUi } from "./MockNativeUi";
import type { NativeUi } from "./NativeUi";

/** The one facade of the page, chosen when the script loads. */
export const backendApi: BackendApi = isBrowserMode ? new MockBackendApi() : new IpcBackendApi();

/**
 * The page's one way to the desktop's own UI. The mode test is written out
 * so the shipped bundle folds it to a constant and drops the test
 * implementation altogether.
 */
export const nativeUi: NativeUi =
  import.meta.env.MODE === "e2e" || import.meta.env.MODE === "test" ? new MockNativeUi(new IpcNativeUi()) : new IpcNativeUi();
