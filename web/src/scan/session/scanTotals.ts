// What earlier scans of a path found, kept across runs, and the stage of a
// running scan derived from it.

export const SCAN_TOTALS_KEY = "quillmere.scanTotals";
/** The newest paths kept; older ones are forgotten. */
export const SCAN_TOTALS_LIMIT = 50;

function readStore(): Record<string, unknown> | null {
  const text = window.localStorage.getItem(SCAN_TOTALS_KEY);
  if (text === null) return {};
  const parsed: unknown = JSON.parse(text);
  if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) return null;
  return parsed as Record<string, unknown>;
}

/** The stored total of `path`; null when missing, not a positive number, or unreadable. */
export function previousScanTotal(path: string): number | null {
  try {
    const store = readStore();
    if (store === null || !Object.hasOwn(store, path)) return null;
    const value = store[path];
    return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : null;
  } catch {
    return null;
  }
}

/**
 * Stores `bytes` as the newest total of `path`, keeping the newest 50 paths.
 * A store that cannot be read or written is left as it is.
 */
export function rememberScanTotal(path: string, bytes: number): void {
  if (!(typeof bytes === "number" && Number.isFinite(bytes) && bytes > 0)) return;
  try {
    const store = readStore();
    if (store === null) return;
    // Object key order is insertion order for text keys; integer-like keys
    // would jump ahead, which no absolute path is.
    const entries = Object.entries(store).filter(([key]) => key !== path);
    entries.push([path, bytes]);
    const kept = entries.slice(Math.max(0, entries.length - SCAN_TOTALS_LIMIT));
    window.localStorage.setItem(SCAN_TOTALS_KEY, JSON.stringify(Object.fromEntries(kept)));
  } catch {
    // Storage full or unavailable: the next scan simply has no estimate.
  }
}

/**
 * The bytes a running scan is expected to find: the path's previous total,
 * else the volume's used bytes when the whole root of a volume with known
 * capacity is scanned, else null.
 */
export function estimateScanTotal(
  previous: number | null,
  wholeRootWithCapacity: boolean,
  usedBytes: number | null | undefined,
): number | null {
  if (previous !== null && previous > 0) return previous;
  if (wholeRootWithCapacity && typeof usedBytes === "number" && usedBytes > 0) return usedBytes;
  return null;
}

export type ProgressStage =
  | { kind: "unknown" }
  | { kind: "almostDone" }
  | { kind: "percent"; value: number };

export function progressFromTotal(found: number, total: number | null): ProgressStage {
  if (total === null || !(total > 0)) return { kind: "unknown" };
  if (found > total) return { kind: "almostDone" };
  const value = Math.min(99, Math.max(0, Math.floor((found / total) * 100)));
  return { kind: "percent", value };
}
