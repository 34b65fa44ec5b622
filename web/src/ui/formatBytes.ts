import { i18n } from "../i18n/i18n";

const units = ["byte", "kilobyte", "megabyte", "gigabyte", "terabyte", "petabyte"] as const;
const formatters = new Map<string, Intl.NumberFormat>();

function formatter(language: string, unit: number): Intl.NumberFormat {
  const key = `${language}|${unit}`;
  let f = formatters.get(key);
  if (!f) {
    f = new Intl.NumberFormat(language, {
      style: "unit",
      unit: units[unit],
      unitDisplay: unit === 0 ? "long" : "short",
      maximumFractionDigits: 2,
    });
    formatters.set(key, f);
  }
  return f;
}

/** A byte count in the current language: "512 bytes", "1.5 GB", "1,024 PB". */
export function formatBytes(count: number): string {
  // Whole part of log base 1024, counted exactly rather than through
  // floating-point logarithms (which land just under whole powers).
  let unit = 0;
  while (unit < 5 && count >= 1024 ** (unit + 1)) unit++;
  const language = i18n.language || "en";
  return formatter(language, unit).format(count / 1024 ** unit);
}
