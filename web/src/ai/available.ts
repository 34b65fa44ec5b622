// Whether this build has an AI service at all. A build without an endpoint
// can never answer, so "What is this?" and the Suggestions tab stay out of
// sight until the back end says the service is there. Hiding needs no
// service and is always offered. The answer
// comes with any result set, so the page asks once, when a scan is finished.
import { useSyncExternalStore } from "react";
import { i18n, normalizeLanguage } from "../i18n";
import { errorText } from "../ui/errorText";
import { fetchInsights } from "./client";

/** Read at the moment of use by code outside React (menus, the chart). */
export let aiAvailable = false;

let settled = false;
let asking = false;
const listeners = new Set<() => void>();

// Refusals that only say the scan is not ready: the question stays open.
const notYet = new Set(["ai_not_in_scan", "ai_scan_in_progress", "ai_busy"]);

function settle(available: boolean): void {
  settled = true;
  if (aiAvailable === available) return;
  aiAvailable = available;
  for (const l of listeners) l();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Whether the AI entry points show; re-renders when the answer arrives. */
export function useAiAvailable(): boolean {
  return useSyncExternalStore(subscribe, () => aiAvailable);
}

/** Asks the back end, unless it has already answered or is being asked. */
export async function askAiAvailability(): Promise<void> {
  if (settled || asking) return;
  asking = true;
  try {
    const answer = await fetchInsights(null, normalizeLanguage(i18n.language ?? "en"));
    settle(answer.available === true);
  } catch (e) {
    if (!notYet.has(errorText(e).trim())) settle(false);
  } finally {
    asking = false;
  }
}
