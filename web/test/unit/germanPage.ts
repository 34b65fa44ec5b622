// The lifecycle of a test file whose pages switch to German: a light
// desktop, German texts for `bundle` while the file runs, and after each
// test the page unmounted, English back, storage cleared and spies restored.
import { cleanup } from "@testing-library/react";
import type { i18n as I18n, ResourceLanguage } from "i18next";
import { afterAll, afterEach, beforeAll, vi } from "vitest";
import { installColorScheme } from "./fakeShell";

export function setUpGermanPage(i18n: I18n, bundle: ResourceLanguage) {
  beforeAll(() => {
    installColorScheme(false);
    i18n.addResourceBundle("de", "translation", bundle, true, true);
  });

  afterAll(() => {
    i18n.removeResourceBundle("de", "translation");
  });

  afterEach(async () => {
    cleanup();
    await i18n.changeLanguage("en");
    localStorage.clear();
    vi.restoreAllMocks();
  });
}
