import { isBrowserMode } from "../platform";
import type { BackendApi } from "./BackendApi";
import { IpcBackendApi } from "./IpcBackendApi";
import { MockBackendApi } from "./MockBackendApi";

/** The one facade of the page, chosen when the script loads. */
export const backendApi: BackendApi = isBrowserMode ? new MockBackendApi() : new IpcBackendApi();
