import i18next from "i18next";
import { describe, expect, it } from "vitest";
import { i18n } from "../i18n";
import { loadCatalogue } from "../i18n/i18n";
import { formatDuration } from "./formatDuration";

describe("formatDuration in English", () => {
  it.each([
    [0, "0.1 seconds"],
    [0.04, "0.1 seconds"],
    [1, "1 second"],
    [4.25, "4.3 seconds"],
    [9.94, "9.9 seconds"],
    [9.96, "10 seconds"],
    [10, "10 seconds"],
    [60, "1 minute"],
    [61, "1 minute 1 second"],
    [119.6, "2 minutes"],
    [125.4, "2 minutes 5 seconds"],
    [3600, "60 minutes"],
    [12345.6, "205 minutes 46 seconds"],
    [-3, "0.1 seconds"],
    [Number.NaN, "0.1 seconds"],
    [Number.POSITIVE_INFINITY, "0.1 seconds"],
    [Number.NEGATIVE_INFINITY, "0.1 seconds"],
  ])("%s s reads %s", async (seconds, expected) => {
    await i18n.changeLanguage("en");
    expect(formatDuration(seconds)).toBe(expected);
  });
});

const germanTable = await loadCatalogue("de");

describe("formatDuration in German", () => {
  // The German catalogue's own texts when it has them.
  const de = germanTable ?? {
    duration: {
      second_one: "{{value}} Sekunde",
      second_other: "{{value}} Sekunden",
      minute_one: "{{value}} Minute",
      minute_other: "{{value}} Minuten",
    },
  };
  const german = i18next.createInstance();
  void german.init({
    lng: "de",
    initAsync: false,
    resources: { de: { translation: de } },
    interpolation: { escapeValue: false },
  });

  it.each([
    [4.25, "4,3 Sekunden"],
    [1, "1 Sekunde"],
    // Whole minutes and seconds stay plain digits, without grouping.
    [61234, "1020 Minuten und 34 Sekunden"],
  ])("%s s reads %s", (seconds, expected) => {
    expect(formatDuration(seconds, german)).toBe(expected);
  });
});

describe("formatDuration joins minutes and seconds in each language's own way", () => {
  it.each([
    ["en", 125, "2 minutes 5 seconds"],
    ["de", 125, "2 Minuten und 5 Sekunden"],
    ["es", 125, "2 minutos y 5 segundos"],
    ["pt-BR", 61, "1 minuto e 1 segundo"],
    ["ar", 181, "3 دقائق وثانية واحدة"],
    // The dual stands after «في» in the sentences that use it.
    ["ar", 120, "دقيقتين"],
    ["ar", 2, "ثانيتين"],
    ["ja", 125, "2分5秒"],
  ])("%s: %s s reads %s", async (language, seconds, expected) => {
    await i18n.changeLanguage(language);
    expect(formatDuration(seconds)).toBe(expected);
  });

  it("leaves no space between the time and its particle in Japanese", async () => {
    await i18n.changeLanguage("ja");
    expect(i18n.t("toast.scanFinished", { time: formatDuration(125) })).toBe("2分5秒でスキャンが完了しました");
    expect(i18n.t("notify.body", { time: formatDuration(125), size: "2 GB" })).toMatch(/^2分5秒で2 GBをスキャンしました。/);
  });
});
