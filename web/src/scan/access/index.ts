export { UnreadableAccessActions } from "./UnreadableAccessActions";
export { useAccessResume } from "./useAccessResume";
export {
  ACCESS_GUIDANCE_CANCELLED,
  ACCESS_GUIDANCE_STARTED,
  ACCESS_RESUME_KEY,
  clearAccessResume,
  parseAccessResume,
  pendingAccess,
  readAccessResume,
  saveAccessResume,
} from "./accessResume";
export type { AccessResumeView } from "./accessResume";
