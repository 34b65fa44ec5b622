import { afterEach, describe, expect, it } from "vitest";
import { i18n } from "../i18n/i18n";
import { formatBytes } from "./formatBytes";

describe("formatBytes", () => {
  afterEach(async () => {
    await i18n.changeLanguage("en");
  });

  it.each([
    [0, "0 bytes"],
    [-5, "-5 bytes"],
    [1, "1 byte"],
    [512, "512 bytes"],
    [1023, "1,023 bytes"],
    [1024, "1 kB"],
    [1536, "1.5 kB"],
    [1024 * 1024 - 1, "1,024 kB"],
    [1024 ** 2, "1 MB"],
    [1572864, "1.5 MB"],
    [1024 ** 3 * 1.234, "1.23 GB"],
    [1024 ** 4, "1 TB"],
    [1024 ** 5, "1 PB"],
    [1024 ** 6, "1,024 PB"],
  ])("in English writes %d as %s", async (count, text) => {
    await i18n.changeLanguage("en");
    expect(formatBytes(count)).toBe(text);
  });

  it("follows the catalogue's current language", async () => {
    await i18n.changeLanguage("de");
    expect(formatBytes(1572864)).toBe("1,5 MB");
    expect(formatBytes(1023)).toBe("1.023 Byte");
  });
});
