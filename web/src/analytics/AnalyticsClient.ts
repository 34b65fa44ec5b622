// The page's analytics client. Usage events are not delivered yet: every
// call is accepted and dropped, so callers can record without waiting.

export type EventProperties = Record<string, unknown>;

export const AnalyticsClient = {
  track(_name: string, _properties: EventProperties = {}): void {
    // Nothing is sent until delivery is built.
  },
  screen(name: string): void {
    AnalyticsClient.track("screen_viewed", { screen: name });
  },
};
