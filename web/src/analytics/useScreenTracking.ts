import { useEffect, useRef } from "react";
import { AnalyticsClient } from "./AnalyticsClient";

/** Records each new screen name (null records nothing). */
export function useScreenTracking(screen: string | null): void {
  const previous = useRef<string | null>(null);
  useEffect(() => {
    if (screen !== null && screen !== previous.current) AnalyticsClient.screen(screen);
    previous.current = screen;
  });
}
