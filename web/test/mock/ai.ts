// The mock back end's AI commands: canned explanations and a review of the
// scanned tree, answered the way the real back end shapes them (hidden paths
// dropped, largest first, error codes as the reply text).
import type { AiAnswer, AiItem, AiResultSet } from "../../src/ai/types";
import { find, joinPath, totalOf, type MockNode } from "./tree";

/** What the AI service "knows" about one path, relative to the scan root. */
export interface AiFact {
  /** Path below the scanned folder, e.g. "Videos/holiday.mkv". */
  at: string;
  rule: string | null;
  category: string;
  what: string;
  removeIn?: string;
  /** Suggested by a review (not only explained on request). */
  inReview: boolean;
}

export interface AiScenario {
  /** The build has an AI endpoint; without one every AI request fails. */
  available: boolean;
  facts: AiFact[];
  /** Paths hidden from the results when the server starts. */
  excluded: string[];
}

export function homeAiFacts(): AiFact[] {
  return [
    {
      at: "Videos/holiday.mkv",
      rule: "video",
      category: "user",
      what: "A personal video in your Videos folder. It is not needed by any app; remove it only if you have another copy or no longer want it.",
      inReview: true,
    },
    {
      at: "Downloads/installer.iso",
      rule: "diskImage",
      category: "download",
      what: "A downloaded installation disk image. Once the system or app it installs is set up, it is usually safe to remove; you can download it again.",
      inReview: true,
    },
    {
      at: "Projects/web/node_modules",
      rule: "nodeModules",
      category: "build",
      what: "JavaScript packages installed for the web project. Safe to remove; running npm install in the project restores them.",
      inReview: true,
    },
    {
      at: ".cache/thumbnails",
      rule: "appCache",
      category: "cache",
      what: "Preview images the desktop made of your pictures and videos. Safe to remove; they are recreated when folders are opened again.",
      inReview: true,
    },
    {
      at: "Projects/photos-raw",
      rule: null,
      category: "user",
      what: "Raw photos from a camera, kept with a photo editor's catalogue. Removing them outside the editor leaves its catalogue pointing at missing files.",
      removeIn: "your photo editor",
      inReview: false,
    },
  ];
}

type Fail = { code: string };

export interface AiRequest {
  path: string | null;
  lang: string;
  consent: boolean;
  review_ai: boolean;
}

export function parseAiRequest(body: string | null): AiRequest | null {
  try {
    const r = JSON.parse(body ?? "") as Partial<AiRequest>;
    if (typeof r !== "object" || r === null || typeof r.lang !== "string") return null;
    return { path: typeof r.path === "string" ? r.path : null, lang: r.lang, consent: r.consent === true, review_ai: r.review_ai === true };
  } catch {
    return null;
  }
}

const overlaps = (a: string, b: string) => a === b || a.startsWith(b + "/") || b.startsWith(a + "/");

export interface ScanView {
  path: string;
  root: MockNode;
  complete: boolean;
  /** trash_check's refusal code for a path, or null. */
  refusal: (path: string) => string | null;
}

/** The reply of `ai_insights`: a result set, or the error code. */
export function aiInsights(ai: AiScenario, excluded: readonly string[], scan: ScanView | null, req: AiRequest): AiResultSet | Fail {
  if (!scan) return { code: "ai_not_in_scan" };
  if (!scan.complete) return { code: "ai_scan_in_progress" };
  if (req.path !== null && excluded.some((e) => overlaps(req.path!, e))) return { code: "ai_hidden" };
  const asks = (req.path !== null && req.consent) || req.review_ai;
  if (asks && !ai.available) return { code: "ai_unavailable" };

  const item = (path: string, i: number, fact: AiFact | undefined, answered: boolean): AiItem | null => {
    const found = find(scan.root, scan.path, path);
    if (!found) return null;
    const node = found.node;
    const answer: AiAnswer | null =
      answered
        ? {
            i,
            what: fact?.what ?? `A ${node.isFile ? "file" : "folder"} named “${node.name}”. Nothing suggests an app needs it; check what it holds before removing it.`,
            category: fact?.category ?? "unknown",
            remove_in: fact?.removeIn ?? "",
          }
        : null;
    const removeIn = answer?.remove_in.trim() ?? "";
    return {
      last_opened: null,
      can_preview: false,
      managed_by: null,
      remover: null,
      path,
      input: {
        i,
        sig: path.replace(/^\/home\/[^/]+/, "~"),
        personal: fact?.category === "user",
        kind: node.isFile ? "file" : "folder",
        size: totalOf(node),
        children: [],
      },
      rule: fact?.rule ?? null,
      can_mark: scan.refusal(path) === null && removeIn === "",
      can_enrich: true,
      answer,
      source: answered ? "ai" : "local",
    };
  };
  const factAt = (path: string) => ai.facts.find((f) => joinPath(scan.path, f.at) === path);

  if (req.path !== null && req.consent) {
    const one = item(req.path, 0, factAt(req.path), true);
    return one ? { items: [one], available: true } : { code: "ai_not_in_scan" };
  }
  const chosen = req.path !== null ? ai.facts.filter((f) => joinPath(scan.path, f.at) === req.path) : ai.facts.filter((f) => f.inReview);
  const items = chosen
    .map((f) => joinPath(scan.path, f.at))
    .filter((p) => !excluded.some((e) => overlaps(p, e)))
    .map((p, i) => item(p, i, factAt(p), req.review_ai))
    .filter((i): i is AiItem => i !== null)
    .sort((a, b) => b.input.size - a.input.size || (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
  return { items, available: ai.available };
}

/** The reply of `ai_set_excluded`: the new list, or the error code. */
export function setExcludedPath(excluded: string[], scan: ScanView | null, body: string | null): string[] | Fail {
  let args: { path?: unknown; excluded?: unknown };
  try {
    args = JSON.parse(body ?? "");
  } catch {
    return { code: "invalid args `path` for command `ai_set_excluded`" };
  }
  if (typeof args.path !== "string" || typeof args.excluded !== "boolean") {
    return { code: "invalid args `path` for command `ai_set_excluded`" };
  }
  const path = args.path;
  if (args.excluded) {
    if (!scan || !find(scan.root, scan.path, path)) return { code: "ai_exclusion_failed" };
    // A path that reads like two items is refused as the back end refuses it: nothing hidden.
    const refusal = scan.refusal(path);
    if (refusal === "same_name" || refusal === "same_name_folder") return { code: refusal };
    return excluded.includes(path) ? excluded : [...excluded, path];
  }
  return excluded.filter((p) => p !== path);
}
