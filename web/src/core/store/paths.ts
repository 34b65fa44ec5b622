import { pathSeparator } from "../../platform";

/**
 * True when `path` lies below `base`: it begins with the base followed by the
 * separator (the base itself when it already ends in one). Exact text, so
 * /a/bc is not inside /a/b and no path is inside itself.
 */
export function isInside(path: string, base: string, separator: string = pathSeparator): boolean {
  const prefix = base.endsWith(separator) ? base : base + separator;
  return path.length > prefix.length && path.startsWith(prefix);
}

/** The path is `base` itself or lies below it. */
export function isSameOrInside(path: string, base: string, separator: string = pathSeparator): boolean {
  return path === base || isInside(path, base, separator);
}

/** The path equals an entry, lies inside one, or holds one. */
export function overlapsAny(path: string, paths: readonly string[], separator: string = pathSeparator): boolean {
  return paths.some((p) => p === path || isInside(path, p, separator) || isInside(p, path, separator));
}
