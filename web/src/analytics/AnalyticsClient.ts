// The page's analytics client: every usage event of the page goes to the
// back end as one `analytics_track` command, without waiting for it. Outside
// the desktop shell nothing is sent.
import { analyticsHook } from "../api/testHooks";
import { isBrowserMode } from "../platform";
import { invoke } from "../shell/ipc";

export type EventProperties = Record<string, unknown>;

export interface AnalyticsEvent {
  name: string;
  properties: EventProperties;
}

/** The `analytics_status` reply. */
export interface AnalyticsStatus {
  enabled: boolean;
  configured: boolean;
}

export interface AnalyticsTransport {
  send(event: AnalyticsEvent): Promise<unknown>;
  status(): Promise<AnalyticsStatus>;
  setEnabled(enabled: boolean): Promise<unknown>;
}

export const shellTransport: AnalyticsTransport = {
  send: (event) => invoke("analytics_track", { event }),
  status: () => invoke<AnalyticsStatus>("analytics_status"),
  setEnabled: (enabled) => invoke("analytics_set_enabled", { enabled }),
};

export const browserTransport: AnalyticsTransport = {
  send: (event) => {
    analyticsHook()?.(event);
    return Promise.resolve();
  },
  status: () => Promise.resolve({ configured: false, enabled: false }),
  setEnabled: () => Promise.resolve(),
};

export interface Analytics {
  /** Records one event; never throws, never rejects, never waits. */
  track(name: string, properties?: EventProperties): void;
  /** "screen_viewed" for `name`. */
  screen(name: string): void;
  status(): Promise<AnalyticsStatus>;
  setEnabled(enabled: boolean): Promise<unknown>;
}

export function createAnalyticsClient(transport: AnalyticsTransport): Analytics {
  const client: Analytics = {
    track(name, properties = {}) {
      try {
        // Usage records are best effort: a refused event is nobody's concern.
        transport.send({ name, properties }).catch(() => undefined);
      } catch {
        // Thrown at the call itself: dropped alike.
      }
    },
    screen(name) {
      client.track("screen_viewed", { screen: name });
    },
    status: () => transport.status(),
    setEnabled: (enabled) => transport.setEnabled(enabled),
  };
  return client;
}

export const AnalyticsClient: Analytics = createAnalyticsClient(
  isBrowserMode ? browserTransport : shellTransport,
);
