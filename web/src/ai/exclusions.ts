// The hidden-items list kept by the back end.
import { defaultMockBaseUrl } from "../api/MockBackendApi";
import { invoke } from "../shell/ipc";
import { isBrowserMode } from "../platform";

async function mockRequest<T>(command: string, method: "GET" | "POST", body?: string): Promise<T> {
  const reply = await fetch(`${defaultMockBaseUrl()}/${command}`, { method, body });
  if (!reply.ok) throw new Error(await reply.text());
  return (await reply.json()) as T;
}

export function fetchExclusions(): Promise<string[]> {
  if (isBrowserMode) return mockRequest<string[]>("ai_exclusions", "GET");
  return invoke<string[]>("ai_exclusions");
}

export function setExcluded(path: string, excluded: boolean): Promise<string[]> {
  if (isBrowserMode) return mockRequest<string[]>("ai_set_excluded", "POST", JSON.stringify({ path, excluded }));
  return invoke<string[]>("ai_set_excluded", { path, excluded });
}
