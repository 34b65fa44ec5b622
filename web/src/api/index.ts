export type { BackendApi } from "./BackendApi";
export type * from "./types";
export { backendApi } from "./backend";
export { IpcBackendApi } from "./IpcBackendApi";
export type { Invoke } from "./IpcBackendApi";
export { MockBackendApi, MOCK_PORT, REQUEST_FAILED, defaultMockBaseUrl } from "./MockBackendApi";
export { menuHook, notifyPermissionHook, pickFolderHook, testHooksEnabled } from "./testHooks";
export type { E2eMenuEntry, E2eMenuHook, E2ePickFolderHook } from "./testHooks";
