import { act, render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../../test/unit/fakeShell";
import { setUpGermanPage } from "../../test/unit/germanPage";
import { scaled } from "../../test/timeScale";

// The page must see the shell before any module under test reads it; each
// case then swaps in a fresh recorder.
const shell = { current: installFakeShell() };

const { i18n } = await import("../i18n/i18n");
const { usePreferencesSync } = await import("./usePreferencesSync");
const { setLanguage, setThemePreference } = await import("./preferences");

const german = {
  settings: { title: "Einstellungen", menu: "Einstellungen…" },
  updates: { menu: "Nach Updates suchen…" },
};

function Probe() {
  usePreferencesSync();
  return null;
}

const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));
const s = () => shell.current!;

setUpGermanPage(i18n, german);

async function mount() {
  shell.current = installFakeShell();
  const view = render(<Probe />);
  await flush();
  return view;
}

describe("events from other windows", () => {
  it("a theme payload is stored, applied and sent to the shell", async () => {
    await mount();
    s().deliver("preferences-changed", { theme: "dark" });
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    expect(localStorage.getItem("quillmere.theme")).toBe("dark");
    expect(s().callsOf("set_app_theme")).toEqual([{ theme: "dark" }]);
  });

  it.each([
    ["a theme outside light and dark", { theme: "system" }],
    ["a null theme", { theme: null }],
    ["an empty language", { language: "" }],
    ["a language that is not text", { language: 5 }],
    ["no object at all", "dark"],
    ["null", null],
  ])("%s changes nothing", async (_, payload) => {
    await mount();
    s().deliver("preferences-changed", payload);
    await flush();
    expect(s().callsOf("set_app_theme")).toEqual([]);
    expect(i18n.language).toBe("en");
    expect(localStorage.getItem("quillmere.theme")).toBeNull();
  });

  it("a language payload is normalised, applied and retitles the native menu", async () => {
    await mount();
    expect(s().callsOf("update_settings_menu")).toEqual([
      { title: "Settings", menuTitle: "Settings…", updatesTitle: "Check for updates…" },
    ]);
    s().deliver("preferences-changed", { language: "de_AT" });
    await flush();
    expect(i18n.language).toBe("de");
    expect(document.documentElement.getAttribute("lang")).toBe("de");
    expect(s().callsOf("update_settings_menu").at(-1)).toEqual({
      title: "Einstellungen",
      menuTitle: "Einstellungen…",
      updatesTitle: "Nach Updates suchen…",
    });
  });

  it.each([
    ["pt", "pt-BR"],
    ["uk-UA", "uk"],
  ])("a stored language %s from another window switches to %s", async (stored, active) => {
    await mount();
    window.dispatchEvent(new StorageEvent("storage", { key: "i18nextLng", newValue: stored }));
    // The language switches once its catalogue has loaded: a first import
    // of that chunk, which a loaded machine can take well over a second for.
    await vi.waitFor(() => expect(i18n.language).toBe(active), { timeout: scaled(10_000) });
  });

  it("an emptied stored language is ignored", async () => {
    await mount();
    window.dispatchEvent(new StorageEvent("storage", { key: "i18nextLng", newValue: "" }));
    await flush();
    expect(i18n.language).toBe("en");
  });
});

describe("the settings shortcut", () => {
  it.each([
    ["Ctrl+comma", { key: ",", ctrlKey: true }, 1],
    ["Command+comma", { key: ",", metaKey: true }, 1],
    ["a bare comma", { key: "," }, 0],
    ["Ctrl+period", { key: ".", ctrlKey: true }, 0],
  ])("%s", async (_, init, opened) => {
    await mount();
    const e = new KeyboardEvent("keydown", { ...init, cancelable: true });
    window.dispatchEvent(e);
    expect(s().callsOf("open_settings")).toHaveLength(opened);
    expect(e.defaultPrevented).toBe(opened === 1);
  });

  it("a failure to open is a console warning", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await mount();
    s().answers.open_settings = () => {
      throw "no settings window";
    };
    window.dispatchEvent(new KeyboardEvent("keydown", { key: ",", ctrlKey: true }));
    await flush();
    expect(warn).toHaveBeenCalled();
  });
});

describe("removal", () => {
  it("removes every listener", async () => {
    const view = await mount();
    view.unmount();
    await flush();
    expect(s().callsOf("plugin:event|unlisten")).toHaveLength(1);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: ",", ctrlKey: true }));
    s().deliver("preferences-changed", { theme: "dark" });
    expect(s().callsOf("open_settings")).toEqual([]);
    expect(s().callsOf("set_app_theme")).toEqual([]);
  });

  it("removed before the listening was set up, it is undone once it is", async () => {
    shell.current = installFakeShell();
    const view = render(<Probe />);
    view.unmount();
    await flush();
    expect(s().callsOf("plugin:event|listen")).toHaveLength(1);
    expect(s().callsOf("plugin:event|unlisten")).toHaveLength(1);
    s().deliver("preferences-changed", { theme: "dark" });
    expect(s().callsOf("set_app_theme")).toEqual([]);
  });
});

describe("choices made in this window", () => {
  it("setLanguage stores the normalised code, switches and tells every window", async () => {
    shell.current = installFakeShell();
    await setLanguage("PT_br");
    expect(localStorage.getItem("i18nextLng")).toBe("pt-BR");
    expect(i18n.language).toBe("pt-BR");
    expect(s().callsOf("plugin:event|emit")).toEqual([
      { event: "preferences-changed", payload: { language: "pt-BR" } },
    ]);
  });

  it("setThemePreference applies, then tells every window; a failed broadcast rejects", async () => {
    shell.current = installFakeShell();
    s().answers["plugin:event|emit"] = () => {
      throw "emit failed";
    };
    await expect(setThemePreference("dark")).rejects.toBe("emit failed");
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    expect(s().callsOf("set_app_theme")).toEqual([{ theme: "dark" }]);
  });
});
