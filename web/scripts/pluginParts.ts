// Pieces the page's build plugins share.
import type { Plugin } from "vite";

/** Serves module `id` exporting each of `exports` as a constant, its value written as JSON. */
export function virtualModule(id: string, exports: () => Record<string, unknown>): Pick<Plugin, "resolveId" | "load"> {
  const resolved = "\0" + id;
  return {
    resolveId: (asked) => (asked === id ? resolved : undefined),
    load: (asked) =>
      asked === resolved
        ? Object.entries(exports())
            .map(([name, value]) => `export const ${name} = ${JSON.stringify(value)};\n`)
            .join("")
        : undefined,
  };
}

/** Adds `script` inline to the page's head, after the entry's script and preload tags. */
export function headScript(script: string): Pick<Plugin, "transformIndexHtml"> {
  return {
    transformIndexHtml: {
      order: "post",
      handler: () => [{ tag: "script", children: script, injectTo: "head" as const }],
    },
  };
}
