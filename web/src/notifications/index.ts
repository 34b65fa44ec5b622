export { formatDuration } from "./formatDuration";
export {
  getNotificationPermission,
  notifyScanFinished,
  openNotificationSettings,
  requestNotificationPermission,
  setTaskbarProgress,
} from "./notifications";
export type { NotificationPermissionState } from "./notifications";
