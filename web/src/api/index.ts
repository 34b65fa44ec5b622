export type { BackendApi } from "./BackendApi";
export type * from "./types";
