export { AnalyticsClient } from "./AnalyticsClient";
export type { EventProperties } from "./AnalyticsClient";
export { installErrorReporting } from "./installErrorReporting";
export { useScreenTracking } from "./useScreenTracking";
