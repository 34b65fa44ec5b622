// The rules every translation table must keep against the English one: the
// same keys and groups in the same order, exactly the plural forms of its
// language, the same placeholders, lists where English has lists.

type Table = Record<string, unknown>;

const categories = (lang: string) => new Intl.PluralRules(lang).resolvedOptions().pluralCategories as string[];
const placeholders = (text: string) => [...text.matchAll(/\{\{\s*(\w+)\s*\}\}/g)].map((m) => m[1]).sort();
const sameSet = (a: string[], b: string[]) => a.length === b.length && a.every((x, i) => x === b[i]);

function flatten(t: Table, prefix = "", out = new Map<string, unknown>()): Map<string, unknown> {
  for (const [k, v] of Object.entries(t)) {
    if (v !== null && typeof v === "object" && !Array.isArray(v)) flatten(v as Table, `${prefix}${k}.`, out);
    else out.set(prefix + k, v);
  }
  return out;
}

function groupOrder(t: Table, prefix = "", out: string[] = []): string[] {
  for (const [k, v] of Object.entries(t)) {
    if (v !== null && typeof v === "object" && !Array.isArray(v)) {
      out.push(prefix + k);
      groupOrder(v as Table, `${prefix}${k}.`, out);
    }
  }
  return out;
}

/** The plural base names of English: keys that end in _one or _other. */
function pluralBases(english: Map<string, unknown>): Set<string> {
  const bases = new Set<string>();
  for (const k of english.keys()) {
    const m = /^(.*)_(one|other)$/.exec(k);
    if (m) bases.add(m[1]);
  }
  return bases;
}

const englishForms = ["one", "other"];

// Texts that are rightly the same as English: the product's name, a number
// with its sign, patterns that only join other texts where a language joins
// them as English does, and words a language shares with English.
const sameAsEnglishEverywhere = ["app.title", "toast.percent", "duration.join", "app.labelled", "sidebar.blockedFolder"];
const sameAsEnglishIn: Record<string, string[]> = {
  de: ["app.version", "sidebar.name"],
  es: ["app.error"],
  fr: ["app.version", "tabs.suggestions"],
  it: ["files.count_one"],
  "pt-BR": ["items.count_one"],
};

/** Whether `key` may keep the English text in `lang`. */
export function mayMatchEnglish(lang: string, key: string): boolean {
  return sameAsEnglishEverywhere.includes(key) || (sameAsEnglishIn[lang] ?? []).includes(key);
}

/** Every way `table` (for language `lang`) departs from `english`; empty when it keeps the rules. */
export function catalogueProblems(english: Table, table: Table, lang: string): string[] {
  const problems: string[] = [];
  const en = flatten(english);
  const tr = flatten(table);
  const bases = pluralBases(en);
  const forms = categories(lang);

  if (!sameSet(groupOrder(english), groupOrder(table)) || groupOrder(english).join() !== groupOrder(table).join()) {
    problems.push("groups differ from English or are in another order");
  }

  const expected = new Map<string, { english: unknown; plural: boolean }>();
  for (const [k, v] of en) {
    const m = /^(.*)_(one|other)$/.exec(k);
    if (m && bases.has(m[1])) continue;
    expected.set(k, { english: v, plural: false });
  }
  for (const base of bases) {
    for (const form of forms) expected.set(`${base}_${form}`, { english: en.get(`${base}_other`), plural: true });
  }

  for (const key of expected.keys()) if (!tr.has(key)) problems.push(`missing ${key}`);
  for (const key of tr.keys()) if (!expected.has(key)) problems.push(`unexpected ${key}`);

  for (const [key, { english: source, plural }] of expected) {
    const value = tr.get(key);
    if (value === undefined) continue;
    const untranslated = lang !== "en" && !mayMatchEnglish(lang, key);
    if (Array.isArray(source)) {
      if (!Array.isArray(value) || value.length === 0 || !value.every((x) => typeof x === "string" && x !== "")) {
        problems.push(`${key} must be a list of texts`);
      } else if (untranslated && value.some((x) => source.includes(x))) {
        problems.push(`${key} keeps English items`);
      }
      continue;
    }
    if (typeof value !== "string" || value === "") {
      problems.push(`${key} must be a non-empty text`);
      continue;
    }
    if (untranslated && value === source) problems.push(`${key} is the English text`);
    const want = placeholders(String(source));
    const got = placeholders(value);
    // A plural form may spell its number out (Arabic zero, one, two) and so
    // drop {{count}}, but never brings in a placeholder English lacks; the
    // other form keeps English's set exactly.
    const form = plural ? key.slice(key.lastIndexOf("_") + 1) : null;
    const ok = plural && form !== "other" ? got.every((p) => want.includes(p)) : sameSet(got, want);
    if (!ok) problems.push(`${key} has placeholders ${got.join(",") || "none"}, English has ${want.join(",") || "none"}`);
  }

  if (lang === "en") {
    for (const base of bases) {
      for (const form of englishForms) if (!en.has(`${base}_${form}`)) problems.push(`English lacks ${base}_${form}`);
    }
  }
  return problems;
}
