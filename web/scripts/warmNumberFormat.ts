// Adds to the page's head a small inline script that makes one size
// formatter of the kind `formatBytes` uses (unit style, the page's
// language). The engine's first such formatter loads the number and unit
// data of its locale, 15 to 30 ms that otherwise fall inside the start
// screen's first render, where it lists the volumes' sizes. Placed after
// the entry's script and preload tags, it runs while the entry is still
// being fetched, when the page has nothing else to do.
import type { Plugin } from "vite";
import { languageStorageKey } from "../src/i18n/languageKey.ts";
import { headScript } from "./pluginParts.ts";

/**
 * The inline script's text. Its language is the stored choice or the
 * browser's, as the translation service picks it (primary subtag), and
 * English when that is no language tag at all (a "C" locale); it never
 * throws.
 */
export const WARM_NUMBER_FORMAT =
  "(function(){var s=null,l;" +
  `try{s=localStorage.getItem(${JSON.stringify(languageStorageKey)})}catch(e){}` +
  "try{l=(s||navigator.language).split('-')[0];Intl.getCanonicalLocales(l)}catch(e){l='en'}" +
  "try{new Intl.NumberFormat(l,{style:'unit',unit:'gigabyte',unitDisplay:'short',maximumFractionDigits:2}).format(1.5)}catch(e){}})()";

export function warmNumberFormat(): Plugin {
  return {
    name: "warm-number-format",
    apply: "build",
    ...headScript(WARM_NUMBER_FORMAT),
  };
}
