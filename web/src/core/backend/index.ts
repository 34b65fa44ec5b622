export { READ_LIMIT_MS, sandboxedQuery, sandboxedRead, useSandboxed } from "./sandboxed";
export { EarlyRead } from "./earlyRead";
export type { Asked } from "./earlyRead";
