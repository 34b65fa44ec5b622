// The page's own texts for a browser language, read from the catalogues, so
// that test files can locate buttons and messages in any language.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { normalizeLanguage } from "../../src/i18n/languages";
import { webRoot } from "./paths";

type Table = { [key: string]: string | string[] | Table };

const cache = new Map<string, Table>();

/** The catalogue of a language code as the page would pick it ("ar", "en-US", "pt"). */
export function catalogue(locale: string): Table {
  const code = normalizeLanguage(locale);
  let table = cache.get(code);
  if (!table) {
    table = JSON.parse(readFileSync(resolve(webRoot, "locales", code, "translation.json"), "utf8")) as Table;
    cache.set(code, table);
  }
  return table;
}

/** Every leaf of a table as dotted key → text (list items as key.N). */
export function flatten(table: Table, prefix = ""): Map<string, string> {
  const out = new Map<string, string>();
  for (const [k, v] of Object.entries(table)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (typeof v === "string") out.set(key, v);
    else if (Array.isArray(v)) v.forEach((item, i) => out.set(`${key}.${i}`, item));
    else for (const [kk, vv] of flatten(v, key)) out.set(kk, vv);
  }
  return out;
}

/** The raw text of `key` in `locale`, English where the language lacks it. */
export function text(locale: string, key: string): string {
  const value = flatten(catalogue(locale)).get(key) ?? flatten(catalogue("en")).get(key);
  if (value === undefined) throw new Error(`no text ${key}`);
  return value;
}

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/** A pattern for `key` in `locale` with each {{placeholder}} matching anything. */
export function pattern(locale: string, key: string): RegExp {
  const parts = text(locale, key).split(/\{\{[^}]+\}\}/);
  return new RegExp(parts.map(escape).join(".*"));
}
