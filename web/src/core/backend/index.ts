export { READ_LIMIT_MS, sandboxedQuery, useSandboxed } from "./sandboxed";
