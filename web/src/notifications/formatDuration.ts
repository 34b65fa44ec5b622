import type { i18n as I18n } from "i18next";
import { i18n } from "../i18n";

const numberFormats = new Map<string, Intl.NumberFormat>();

function tenthsFormat(language: string): Intl.NumberFormat {
  let format = numberFormats.get(language);
  if (!format) {
    format = new Intl.NumberFormat(language, { maximumFractionDigits: 1 });
    numberFormats.set(language, format);
  }
  return format;
}

/**
 * A duration in the active language: tenths of a second below ten seconds
 * ("4.3 seconds"), else whole minutes and seconds ("2 minutes 5 seconds"; "2 Minuten und 5 Sekunden" in German).
 * A value that is not a finite number reads as the shortest duration.
 */
export function formatDuration(seconds: number, translation: I18n = i18n): string {
  const s = Number.isFinite(seconds) ? seconds : 0;
  if (s < 10) {
    const v = Math.max(Math.round(s * 10) / 10, 0.1);
    const language = translation.language || "en";
    return translation.t("duration.second", { count: v, value: tenthsFormat(language).format(v) });
  }
  const r = Math.round(s);
  const m = Math.floor(r / 60);
  const rest = r - 60 * m;
  const secondsText = translation.t("duration.second", { count: rest, value: String(rest) });
  if (m === 0) return secondsText;
  const minutes = translation.t("duration.minute", { count: m, value: String(m) });
  if (rest === 0) return minutes;
  // Each language joins the two in its own way: a space, a conjunction, or nothing.
  return translation.t("duration.join", { minutes, seconds: secondsText });
}
