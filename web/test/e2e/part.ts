// A long browser file's rows, spread over entries that CTest runs side by
// side (ctest.cmake): with QUILLMERE_E2E_PART=k/n a file runs every n-th of
// its rows from the k-th, so that the n entries together run each row once;
// without it, all of them.

/** The part a text such as "2/3" names; an error for anything else. */
export function readPart(text: string): { part: number; parts: number } {
  const m = /^(\d{1,3})\/(\d{1,3})$/.exec(text);
  const part = Number(m?.[1]);
  const parts = Number(m?.[2]);
  if (!m || parts < 1 || part < 1 || part > parts) throw new Error(`QUILLMERE_E2E_PART must be k/n with 1 ≤ k ≤ n, not ${JSON.stringify(text)}`);
  return { part, parts };
}

/** The rows this run takes: those of QUILLMERE_E2E_PART (`spec`), or all. */
export function rowsOfThisPart<T>(rows: readonly T[], spec = process.env.QUILLMERE_E2E_PART): T[] {
  if (spec === undefined || spec === "") return [...rows];
  const { part, parts } = readPart(spec);
  return rows.filter((_, i) => i % parts === part - 1);
}
