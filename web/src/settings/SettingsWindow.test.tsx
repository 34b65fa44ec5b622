import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { RecoilRoot } from "recoil";
import { describe, expect, it, vi } from "vitest";
import { deferred } from "../../test/unit/deferred";
import { installFakeShell, type FakeShell } from "../../test/unit/fakeShell";
import { setUpGermanPage } from "../../test/unit/germanPage";

// The page must see the shell before any module under test reads it.
let shell: FakeShell = installFakeShell();

const { i18n } = await import("../i18n/i18n");
const { supportedLanguages } = await import("../i18n/languages");
const { AnalyticsClient } = await import("../analytics/AnalyticsClient");
const { setTheme } = await import("../theme/theme");
const { SettingsWindow } = await import("./SettingsWindow");
const links = await import("./links");

const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));

async function mount(answers: FakeShell["answers"] = {}) {
  shell = installFakeShell();
  Object.assign(shell.answers, { is_sandboxed: () => false }, answers);
  const view = render(<SettingsWindow />, { wrapper: RecoilRoot });
  await flush();
  return view;
}

const appSection = () => {
  const rows = [...document.querySelectorAll<HTMLElement>(".settings-action")];
  return rows.map((r) => r.querySelector(".settings-label")!.textContent);
};
const message = () => document.querySelector<HTMLElement>(".settings-message");

setUpGermanPage(i18n, { settings: { title: "Einstellungen", language: "Sprache" } });

describe("the application's links", () => {
  const sandboxFailed = "asking whether the app is sandboxed failed";
  it.each([
    ["an ordinary build", () => false, ["Share app", "Contact support"], []],
    ["a store build", () => true, ["Rate the app", "Share app", "Contact support"], []],
    ["a failed sandbox query", () => Promise.reject("no"), ["Share app", "Contact support"], [sandboxFailed]],
  ])("%s: the rows of the App section, then the legal pages", async (_, sandboxed, expected, warnings) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await mount({ is_sandboxed: sandboxed });
    expect(appSection()).toEqual([...expected, "Terms of Service", "Privacy Policy"]);
    expect([...new Set(warn.mock.calls.map(([text]) => text))]).toEqual(warnings);
  });

  it("the review link goes to the store page's review address", async () => {
    await mount({ is_sandboxed: () => true });
    const rate = screen.getByRole("link", { name: "Rate the app" });
    expect(rate).toHaveAttribute("href", links.reviewPageAddress);
    expect(rate.getAttribute("href")).toMatch(/\?action=write-review$/);
    expect(rate).toHaveAttribute("target", "_blank");
    expect(rate).toHaveAttribute("rel", "noopener noreferrer");
  });

  it("a link's click opens its address through the back end instead of navigating", async () => {
    await mount();
    const support = screen.getByRole("link", { name: "Contact support" });
    expect(support.getAttribute("href")).toMatch(/^mailto:.+\?subject=Quillmere%20support$/);
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    support.dispatchEvent(click);
    await flush();
    expect(click.defaultPrevented).toBe(true);
    expect(shell.callsOf("open_path")).toEqual([{ path: links.supportAddress }]);
    expect(message()).toBeNull();
  });

  it("pages without an address are shown pending and cannot be pressed", async () => {
    await mount();
    for (const name of ["Terms of Service", "Privacy Policy"]) {
      const row = screen.getByRole("button", { name: new RegExp(name) });
      expect(row).toBeDisabled();
      expect(within(row).getByText("TODO")).toHaveClass("settings-pending");
    }
  });

  it("share copies the store page; a failed open then turns the message red", async () => {
    await mount({ open_path: () => Promise.reject("no handler") });
    fireEvent.click(screen.getByRole("button", { name: "Share app" }));
    await flush();
    expect(shell.callsOf("plugin:clipboard-manager|write_text")).toEqual([{ text: links.storePageAddress }]);
    expect(screen.getByRole("status")).toHaveTextContent("Link copied");
    expect(message()).toHaveClass("settings-message-done");

    fireEvent.click(screen.getByRole("link", { name: "Contact support" }));
    await flush();
    expect(screen.getByRole("status")).toHaveTextContent("Couldn't open the link. Please try again.");
    expect(message()).toHaveClass("settings-message-error");
  });

  it("a failed copy says so; a later successful open clears the message", async () => {
    await mount({ "plugin:clipboard-manager|write_text": () => Promise.reject("no clipboard") });
    fireEvent.click(screen.getByRole("button", { name: "Share app" }));
    await flush();
    expect(screen.getByRole("status")).toHaveTextContent("Couldn't copy the link. Please try again.");
    expect(message()).toHaveClass("settings-message-error");
    fireEvent.click(screen.getByRole("link", { name: "Contact support" }));
    await flush();
    expect(message()).toBeNull();
  });
});

describe("preferences", () => {
  it("offers every catalogue language once, each under its own name whatever the interface language", async () => {
    await mount();
    const list = screen.getByRole("combobox", { name: "Language" });
    const options = () => [...list.querySelectorAll("option")].map((o) => [o.value, o.textContent]);
    const english = options();
    expect(english.map(([code]) => code).sort()).toEqual([...supportedLanguages].sort());
    expect(english[0]).toEqual(["en", "🇬🇧 English"]);
    await act(() => i18n.changeLanguage("de"));
    expect(options()).toEqual(english);
  });

  it("the list is disabled while a language change is applied and broadcast, then shows it", async () => {
    const broadcast = deferred();
    await mount({ "plugin:event|emit": () => broadcast.promise });
    const list = screen.getByRole("combobox", { name: "Language" });
    expect(list).toHaveValue("en");
    fireEvent.change(list, { target: { value: "de" } });
    await flush();
    expect(screen.getByRole("combobox", { name: "Sprache" })).toBeDisabled();
    expect(shell.callsOf("plugin:event|emit")).toEqual([
      { event: "preferences-changed", payload: { language: "de" } },
    ]);
    broadcast.resolve(null);
    await flush();
    expect(screen.getByRole("combobox", { name: "Sprache" })).toBeEnabled();
    expect(screen.getByRole("combobox", { name: "Sprache" })).toHaveValue("de");
    expect(localStorage.getItem("i18nextLng")).toBe("de");
  });

  it("a focused list keeps focus while the change is pending, says it is unavailable and takes no second change", async () => {
    const broadcast = deferred();
    await mount({ "plugin:event|emit": () => broadcast.promise });
    const list = screen.getByRole("combobox", { name: "Language" });
    act(() => list.focus());
    fireEvent.change(list, { target: { value: "de" } });
    await flush();
    expect(list).toHaveFocus();
    expect(list).toBeEnabled();
    expect(list).toHaveAttribute("aria-disabled", "true");
    fireEvent.change(list, { target: { value: "es" } });
    await flush();
    expect(shell.callsOf("plugin:event|emit")).toEqual([
      { event: "preferences-changed", payload: { language: "de" } },
    ]);
    broadcast.resolve(null);
    await flush();
    expect(list).toHaveFocus();
    expect(list).not.toHaveAttribute("aria-disabled");
    expect(list).toHaveValue("de");
  });

  it("a broadcast that fails is written to the console and the list comes back", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await mount({ "plugin:event|emit": () => Promise.reject("bus gone") });
    fireEvent.change(screen.getByRole("combobox", { name: "Language" }), { target: { value: "de" } });
    await flush();
    expect(warn).toHaveBeenCalledWith("couldn't synchronize preferences", "bus gone");
    expect(screen.getByRole("combobox", { name: "Sprache" })).toBeEnabled();
    expect(screen.getByRole("combobox", { name: "Sprache" })).toHaveValue("de");
  });

  it("the pressed theme button follows the effective theme and a choice reaches every window", async () => {
    setTheme("dark");
    await mount();
    const group = screen.getByRole("group", { name: "Theme" });
    const light = within(group).getByRole("button", { name: "Light" });
    const dark = within(group).getByRole("button", { name: "Dark" });
    expect(dark).toHaveAttribute("aria-pressed", "true");
    expect(light).toHaveAttribute("aria-pressed", "false");
    fireEvent.click(light);
    await flush();
    expect(light).toHaveAttribute("aria-pressed", "true");
    expect(dark).toHaveAttribute("aria-pressed", "false");
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    expect(shell.callsOf("set_app_theme")).toEqual([{ theme: "light" }]);
    expect(shell.callsOf("plugin:event|emit")).toEqual([{ event: "preferences-changed", payload: { theme: "light" } }]);
  });
});

describe("closing and the footer", () => {
  it.each([
    ["Escape", () => fireEvent.keyDown(window, { key: "Escape" })],
    ["Done", () => fireEvent.click(screen.getByRole("button", { name: "Done" }))],
  ])("%s hides the window in the shell and clears the message", async (_, close) => {
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "Share app" }));
    await flush();
    expect(message()).not.toBeNull();
    const closeWindow = vi.spyOn(window, "close").mockImplementation(() => {});
    close();
    await flush();
    expect(shell.callsOf("plugin:window|hide")).toHaveLength(1);
    expect(closeWindow).not.toHaveBeenCalled();
    expect(message()).toBeNull();
  });

  it("other keys leave the window alone", async () => {
    await mount();
    fireEvent.keyDown(window, { key: "Enter" });
    expect(shell.callsOf("plugin:window|hide")).toEqual([]);
  });

  it("shows the version, no browser title, and records no screen itself", async () => {
    const screenSpy = vi.spyOn(AnalyticsClient, "screen");
    await mount();
    expect(screen.getByRole("main", { name: "Settings" })).toHaveTextContent("Version 1.0.2");
    expect(document.querySelector(".settings-browser-title")).toBeNull();
    expect(screenSpy).not.toHaveBeenCalled();
  });
});
