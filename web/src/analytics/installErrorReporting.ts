// Crash reports of the page: uncaught errors and unhandled rejections become
// "exception" events, at most ten distinct ones a page.
import { AnalyticsClient, type EventProperties } from "./AnalyticsClient";

export const maxErrorReports = 10;
const maxStackLines = 40;

export interface StackFrame {
  function: string;
  file: string;
  line: number | null;
}

// Both common layouts: "at f (file:1:2)" and "f@file:1:2".
const framePattern = /^(?:at\s+)?(?:(.*?)[@\s(]+)?((?:[a-z-]+:\/\/)?[^\s()@]*?):(\d+)(?::\d+)?\)?$/i;

/** The frames of a stack text, innermost first; lines that read as no frame are dropped. */
export function stackFrames(stack: string | undefined): StackFrame[] {
  if (!stack) return [];
  const frames: StackFrame[] = [];
  for (const raw of stack.split("\n").slice(0, maxStackLines)) {
    const match = framePattern.exec(raw.trim());
    if (!match) continue;
    const line = Number(match[3]);
    frames.push({
      function: (match[1] || "?").trim(),
      file: match[2],
      line: line === 0 ? null : line,
    });
  }
  return frames;
}

function asText(value: unknown, fallback: string): string {
  if (value === null || value === undefined) return fallback;
  try {
    return String(value);
  } catch {
    return fallback;
  }
}

/**
 * A reporter with its own count and memory of what it sent; `track`
 * receives each report. The page has one, installed by installErrorReporting.
 */
export function createErrorReporter(
  track: (name: string, properties: EventProperties) => void,
): (value: unknown, fallback: string) => void {
  let sent = 0;
  const reported = new Set<string>();
  return (value, fallback) => {
    if (sent >= maxErrorReports) return;
    const isError = value instanceof Error;
    const kind = isError ? value.name : typeof value;
    const message = isError ? value.message : asText(value, fallback);
    const key = `${kind}: ${message}`;
    if (reported.has(key)) return;
    reported.add(key);
    sent += 1;
    track("exception", {
      source: "webview",
      kind,
      message,
      frames: isError ? stackFrames(value.stack) : [],
      handled: false,
    });
  };
}

let installed = false;

/** Reports the page's uncaught errors and unhandled rejections; once a page. */
export function installErrorReporting(): void {
  if (installed || typeof window === "undefined") return;
  installed = true;
  const report = createErrorReporter((name, properties) => AnalyticsClient.track(name, properties));
  window.addEventListener("error", (e: ErrorEvent) => {
    report(e.error ?? e.message, "error");
  });
  window.addEventListener("unhandledrejection", (e: PromiseRejectionEvent) => {
    report(e.reason, "unhandled rejection");
  });
}
