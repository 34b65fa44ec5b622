import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installColorScheme, installFakeShell, type FakeShell } from "../../test/unit/fakeShell";

// The theme service reads storage, the system scheme and the shell once, when
// its module loads: every case loads a fresh copy.
async function loadTheme() {
  vi.resetModules();
  return import("./theme");
}

const dataTheme = () => document.documentElement.getAttribute("data-theme");
const flush = () => new Promise((r) => setTimeout(r, 0));

let shell: FakeShell;
// Window listeners of earlier loaded copies would otherwise answer too.
let added: Array<[string, EventListenerOrEventListenerObject]> = [];
const addEventListener = window.addEventListener.bind(window);

beforeEach(() => {
  added = [];
  vi.spyOn(window, "addEventListener").mockImplementation(((type: string, l: EventListenerOrEventListenerObject) => {
    added.push([type, l]);
    addEventListener(type, l);
  }) as typeof window.addEventListener);
  localStorage.clear();
  document.documentElement.removeAttribute("data-theme");
  shell = installFakeShell();
});

afterEach(() => {
  for (const [type, l] of added) window.removeEventListener(type, l);
  shell.remove();
  vi.restoreAllMocks();
});

describe("at load", () => {
  it.each([
    ["nothing stored, system dark", null, true, "dark", null],
    ["nothing stored, system light", null, false, "light", null],
    ["stored light, system dark", "light", true, "light", "light"],
    ["stored dark, system light", "dark", false, "dark", "dark"],
    ["stored nonsense counts as no choice", "blue", true, "dark", null],
  ])("%s", async (_, stored, systemDark, shown, sent) => {
    if (stored) localStorage.setItem("quillmere.theme", stored);
    installColorScheme(systemDark);
    const theme = await loadTheme();
    expect(dataTheme()).toBe(shown);
    expect(theme.effectiveTheme()).toBe(shown);
    expect(shell.callsOf("set_app_theme")).toEqual([{ theme: sent }]);
  });

  it("unreadable storage means no choice", async () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    installColorScheme(true);
    await loadTheme();
    expect(dataTheme()).toBe("dark");
  });
});

describe("the system's scheme", () => {
  it("is followed live while nothing is chosen", async () => {
    const scheme = installColorScheme(true);
    await loadTheme();
    scheme.set(false);
    expect(dataTheme()).toBe("light");
    expect(localStorage.getItem("quillmere.theme")).toBeNull();
  });

  it("is ignored once a theme is chosen", async () => {
    const scheme = installColorScheme(false);
    const theme = await loadTheme();
    theme.setTheme("light");
    scheme.set(true);
    expect(dataTheme()).toBe("light");
  });
});

describe("setTheme", () => {
  it("stores, applies, tells subscribers in order and sends the choice to the shell", async () => {
    installColorScheme(false);
    const theme = await loadTheme();
    const order: string[] = [];
    theme.subscribeTheme(() => order.push(`a:${dataTheme()}`));
    const remove = theme.subscribeTheme(() => order.push(`b:${dataTheme()}`));
    theme.setTheme("dark");
    remove();
    theme.setTheme("light");
    expect(order).toEqual(["a:dark", "b:dark", "a:light"]);
    expect(localStorage.getItem("quillmere.theme")).toBe("light");
    expect(shell.callsOf("set_app_theme").map((a) => a.theme)).toEqual([null, "dark", "light"]);
  });

  it("keeps the choice for the page when storage refuses it", async () => {
    installColorScheme(false);
    const theme = await loadTheme();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("full");
    });
    theme.setTheme("dark");
    expect(dataTheme()).toBe("dark");
  });

  it("a failing set_app_theme is a console warning only", async () => {
    installColorScheme(false);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    shell.answers.set_app_theme = () => {
      throw "no window";
    };
    const theme = await loadTheme();
    theme.setTheme("dark");
    await flush();
    expect(dataTheme()).toBe("dark");
    expect(warn).toHaveBeenCalled();
  });

  it("in an ordinary browser only the page changes", async () => {
    shell.remove();
    installColorScheme(false);
    const theme = await loadTheme();
    theme.setTheme("dark");
    expect(dataTheme()).toBe("dark");
    expect(shell.calls).toEqual([]);
  });
});

describe("changes made in another window", () => {
  it.each([
    ["a new theme value", "quillmere.theme", "dark", "dark"],
    ["the storage cleared", null, null, "light"],
  ])("%s is re-read and applied", async (_, key, stored, shown) => {
    localStorage.setItem("quillmere.theme", "dark");
    installColorScheme(false);
    await loadTheme();
    localStorage.setItem("quillmere.theme", "light");
    if (stored) localStorage.setItem("quillmere.theme", stored);
    else localStorage.clear();
    window.dispatchEvent(new StorageEvent("storage", { key }));
    expect(dataTheme()).toBe(shown);
  });

  it("other keys leave the theme alone", async () => {
    installColorScheme(false);
    await loadTheme();
    localStorage.setItem("quillmere.theme", "dark");
    window.dispatchEvent(new StorageEvent("storage", { key: "i18nextLng" }));
    expect(dataTheme()).toBe("light");
  });
});
