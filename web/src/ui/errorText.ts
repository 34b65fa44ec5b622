/**
 * The one way an error becomes text for the user or the log: an error
 * object's message first, else the value's own text (the shell rejects with
 * plain strings).
 */
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (e !== null && typeof e === "object" && "message" in e && typeof e.message === "string") {
    return e.message;
  }
  return String(e);
}
