export { AnalyticsClient } from "./AnalyticsClient";
export type { EventProperties } from "./AnalyticsClient";
export { installErrorReporting, reportCaughtError } from "./installErrorReporting";
export { useScreenTracking } from "./useScreenTracking";
