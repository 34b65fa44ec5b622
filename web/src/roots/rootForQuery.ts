/** Which root a page address asks for: any "settings" parameter picks the settings window. */
export function rootForQuery(search: string): "settings" | "main" {
  return new URLSearchParams(search).has("settings") ? "settings" : "main";
}
