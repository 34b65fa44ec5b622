// The records of the AI command `ai_insights`, as the back end writes them.

export interface AiInput {
  i: number;
  sig: string;
  personal: boolean;
  kind: "file" | "folder";
  size: number;
  children: string[];
}

export interface AiAnswer {
  i: number;
  /** Text from the AI service: always drawn as text, never as markup. */
  what: string;
  category: string;
  /** Where to remove the item instead of the trash; empty when the trash is the way. */
  remove_in: string;
}

export interface AiRemover {
  app: string;
  installed: boolean;
  guide: string | null;
}

export interface AiItem {
  last_opened: number | null;
  can_preview: boolean;
  managed_by: string | null;
  remover: AiRemover | null;
  path: string;
  input: AiInput;
  rule: string | null;
  can_mark: boolean;
  can_enrich: boolean;
  answer: AiAnswer | null;
  source: "local" | "cache" | "ai";
}

export interface AiResultSet {
  items: AiItem[];
  /** The AI service is configured in this build. */
  available: boolean;
}

export interface InsightsRequest {
  path: string;
}

export type ReviewState =
  | { state: "idle" }
  | { state: "busy" }
  | { state: "done"; data: AiResultSet }
  | { state: "error"; message: string };
