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
): (value: unknown, fallback: string, handled?: boolean) => void {
  let sent = 0;
  const reported = new Set<string>();
  return (value, fallback, handled = false) => {
    if (sent >= maxErrorReports) return;
    const isError = value instanceof Error;
    const kind = isError ? value.name : typeof value;
    const message = isError ? value.message : asText(value, fallback);
    // A caught error counts apart from an uncaught one: React's development
    // build also hands each error it catches to the window, before the
    // screen that caught it reports it as handled.
    const key = `${handled ? "handled " : ""}${kind}: ${message}`;
    if (reported.has(key)) return;
    reported.add(key);
    sent += 1;
    track("exception", {
      source: "webview",
      kind,
      message,
      frames: isError ? stackFrames(value.stack) : [],
      handled,
    });
  };
}

let installed = false;
let pageReporter: ReturnType<typeof createErrorReporter> | null = null;

/** The page's one reporter: its count and memory hold for every error it sends. */
function pageReport(): ReturnType<typeof createErrorReporter> {
  return (pageReporter ??= createErrorReporter((name, properties) => AnalyticsClient.track(name, properties)));
}

/** Reports an error that the page caught and showed the user (a screen that could not load or draw). */
export function reportCaughtError(error: unknown): void {
  pageReport()(error, "error", true);
}

/** Reports the page's uncaught errors and unhandled rejections; once a page. */
export function installErrorReporting(): void {
  if (installed || typeof window === "undefined") return;
  installed = true;
  const report = pageReport();
  window.addEventListener("error", (e: ErrorEvent) => {
    report(e.error ?? e.message, "error");
  });
  window.addEventListener("unhandledrejection", (e: PromiseRejectionEvent) => {
    report(e.reason, "unhandled rejection");
  });
}
