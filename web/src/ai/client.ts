// The three AI commands. They go to the shell directly; in browser mode to
// the mock back end, with the request object itself as the body.
import { defaultMockBaseUrl } from "../api/MockBackendApi";
import { invoke } from "../shell/ipc";
import { isBrowserMode } from "../platform";
import type { AiResultSet } from "./types";

async function mockRequest<T>(command: string, method: "GET" | "POST", body?: string): Promise<T> {
  const reply = await fetch(`${defaultMockBaseUrl()}/${command}`, { method, body });
  if (!reply.ok) throw new Error(await reply.text());
  return (await reply.json()) as T;
}

export function fetchInsights(path: string | null, lang: string, consent = false, review = false): Promise<AiResultSet> {
  const request = { path, lang, consent, review_ai: review };
  if (isBrowserMode) return mockRequest<AiResultSet>("ai_insights", "POST", JSON.stringify(request));
  return invoke<AiResultSet>("ai_insights", { request });
}

export function fetchExclusions(): Promise<string[]> {
  if (isBrowserMode) return mockRequest<string[]>("ai_exclusions", "GET");
  return invoke<string[]>("ai_exclusions");
}

export function setExcluded(path: string, excluded: boolean): Promise<string[]> {
  if (isBrowserMode) return mockRequest<string[]>("ai_set_excluded", "POST", JSON.stringify({ path, excluded }));
  return invoke<string[]>("ai_set_excluded", { path, excluded });
}
